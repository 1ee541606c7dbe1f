// The Display menu's 3D view settings: the viewport layout, each viewport's camera preset (with
// its set button for a custom camera), the obstacle, collision and control switches, and the joint
// telemetry rings with their absolute switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "View3DSettings"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.6
    implicitWidth: width

    // The menu hands the panel over after the page is made.
    onControllerChanged: if (controller !== null) controller.on_shown()
    Component.onCompleted: if (ready) controller.on_shown()

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Text {
        text: "3D View Settings"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Layout"; Layout.preferredWidth: 70 }
        Repeater {
            model: ["1", "2", "4"]
            ZVButton {
                Layout.fillWidth: true
                required property int index
                required property string modelData
                objectName: "layout_btn_" + modelData
                text: modelData
                text_color: root.ready ? root.controller.layout_button_colours[index] : ZVStyle.WHITE
                onClicked: {
                    if (modelData === "1") root.controller.layout_1()
                    else if (modelData === "2") root.controller.layout_2()
                    else root.controller.layout_4()
                }
            }
        }
    }

    Repeater {
        model: 4
        RowLayout {
            id: view_row
            required property int index
            readonly property int number: index + 1
            readonly property string caption: !root.ready ? ""
                : [root.controller.v1_text, root.controller.v2_text, root.controller.v3_text, root.controller.v4_text][index]
            Layout.fillWidth: true
            visible: root.ready && root.controller.viewport_exists[index]
            spacing: ZVStyle.INTER_V_LINE_BORDER
            Caption { text: "View " + view_row.number; Layout.preferredWidth: 70 }
            TypeSpinner {
                objectName: "view_spinner_" + view_row.number
                Layout.fillWidth: true
                model: root.ready ? root.controller.view_types : []
                current_text: view_row.caption
                onChosen: (text) => root.controller.set_view_type(view_row.number, text)
            }
            ZVButton {
                objectName: "set_button_" + view_row.number
                readonly property bool shown: root.ready && root.controller.set_button_shown[view_row.index]
                text: "Set"
                enabled: shown
                opacity: shown ? 1 : 0
                onClicked: root.controller.set_custom_view_type(view_row.number)
            }
        }
    }

    CheckBoxWithText {
        objectName: "obstacles"
        text: "Show obstacles"
        checked: root.ready && root.controller.obstacles_enabled
        checkbox.onToggled: root.controller.obstacles_enabled = checkbox.checked
    }
    CheckBoxWithText {
        objectName: "obstacle_collisions"
        text: "Show obstacle collisions"
        checked: root.ready && root.controller.obstacle_collisions_enabled
        checkbox.onToggled: root.controller.obstacle_collisions_enabled = checkbox.checked
    }
    CheckBoxWithText {
        objectName: "controls"
        text: "On-model controls"
        checked: root.ready && root.controller.controls_enabled
        checkbox.onToggled: root.controller.controls_enabled = checkbox.checked
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Joint indicators" }
        TypeSpinner {
            objectName: "indicator_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.indicator_types : []
            current_text: root.ready ? root.controller.indicator_type : ""
            onChosen: (text) => root.controller.indicator_type = text
        }
        CheckBoxWithText {
            objectName: "indicator_absolute"
            Layout.preferredWidth: 110
            text: "absolute"
            checked: root.ready && root.controller.indicator_absolute
            checkbox.onToggled: root.controller.indicator_absolute = checkbox.checked
        }
    }
}
