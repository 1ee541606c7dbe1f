// The Display menu's "General" page: the 3D view, help and error pop-up switches, the feedback
// monitor, the selected arm's place in the scene, and in factory mode the collision-model view.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null
    readonly property bool factory: ready && controller.factory_display_settings !== null

    objectName: "DisplaySettings"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH
    implicitWidth: width
    // The factory area needs the room of eight panel lines.
    height: factory ? 8 * ZVStyle.PANEL_HEIGHT : implicitHeight

    // The menu hands the controller over once the page is made, and the page goes when closed.
    onControllerChanged: if (controller !== null) controller.on_shown()
    Component.onCompleted: if (ready) controller.on_shown()
    Component.onDestruction: if (ready) controller.on_hidden()

    component Caption: Text {
        wrapMode: Text.WordWrap
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    // A switch whose box shows the controller's value and hands the operator's toggles to it.
    component PageSwitch: CheckBoxWithText {
        id: switch_box
        property string key: ""
        Layout.fillWidth: true
        checked: root.ready ? root.controller[key] : false
        Connections {
            target: switch_box.checkbox
            function onToggled() {
                if (root.ready)
                    root.controller[switch_box.key] = switch_box.checkbox.checked
                switch_box.checked = Qt.binding(() => root.ready ? root.controller[switch_box.key] : false)
            }
        }
    }
    // A placement value typed in millimetres or degrees; a refused text shows the value kept.
    component PlacementField: TextField {
        id: field
        property string key: ""
        Layout.fillWidth: true
        // The two columns of fields share what the page's width leaves them.
        implicitWidth: 40
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        color: ZVStyle.WHITE
        text: root.ready ? String(root.controller[key]) : "0"
        onEditingFinished: if (root.ready) {
            root.controller.set_placement(key, text)
            text = Qt.binding(() => root.ready ? String(root.controller[field.key]) : "0")
        }
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
    }

    Text {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "General Display Settings"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    PageSwitch {
        objectName: "visualisation_switch"
        key: "visualisation_3d"
        text: "3D view"
    }
    Text {
        objectName: "save_error_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.save_error : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.WARNING_RED
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    PageSwitch {
        objectName: "help_switch"
        key: "help_enabled"
        text: "Help"
    }
    PageSwitch {
        objectName: "error_popup_switch"
        key: "error_popup_enabled"
        text: "Error pop-ups"
    }
    PageSwitch {
        objectName: "feedback_switch"
        key: "feedback_enabled"
        text: "Feedback monitor"
    }

    Caption {
        Layout.fillWidth: true
        text: "Arm position (mm) and orientation (deg)"
    }
    GridLayout {
        objectName: "placement"
        Layout.fillWidth: true
        columns: 4
        enabled: root.ready && root.controller.display_enabled
        opacity: enabled ? 1 : 0.5
        Caption { text: "X" }
        PlacementField { objectName: "x_position"; key: "x_position" }
        Caption { text: "Roll" }
        PlacementField { objectName: "r_orientation"; key: "r_orientation" }
        Caption { text: "Y" }
        PlacementField { objectName: "y_position"; key: "y_position" }
        Caption { text: "Pitch" }
        PlacementField { objectName: "p_orientation"; key: "p_orientation" }
        Caption { text: "Z" }
        PlacementField { objectName: "z_position"; key: "z_position" }
        Caption { text: "Yaw" }
        PlacementField { objectName: "y_orientation"; key: "y_orientation" }
    }

    // The factory area.
    Loader {
        objectName: "factory_area"
        Layout.fillWidth: true
        active: root.factory
        source: "FactoryDisplaySettings.qml"
        onLoaded: item.controller = Qt.binding(() => root.ready ? root.controller.factory_display_settings : null)
    }
    Item { Layout.fillHeight: true }
}
