// The card of one master arm: type, name, port and slave arm; expanded, the settings box of its
// type.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"
import "../.." as Hud

ZVTransparentBox {
    id: root
    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "ControllerSetup"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 80
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: root.ready ? root.controller.controller_name : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
        }
        ZVButton {
            objectName: "expand_button"
            // The master-arm tour's press here opens the settings it leads to next.
            Hud.TutorialSteps { names: ["ControllerSettingsExpandMASetupTutorial"] }
            text: root.ready && root.controller.expanded ? "Less" : "More"
            onClicked: root.controller.expanded = !root.controller.expanded
        }
        ZVButton {
            objectName: "remove_button"
            text: "Remove"
            onClicked: root.controller.remove_self()
        }
    }
    GridLayout {
        columns: 4
        columnSpacing: 8
        Caption { text: "Type" }
        TypeSpinner {
            objectName: "type_list"
            Layout.preferredWidth: 170
            model: root.ready ? root.controller.controller_type_list : []
            current_text: root.ready ? root.controller.controller_type : ""
            onChosen: (text) => root.controller.change_type(text)
        }
        Caption { text: "Name" }
        TextField {
            objectName: "name_field"
            Layout.preferredWidth: 170
            Hud.TutorialSteps { names: ["ControllerSettingsNameMASetupTutorial"] }
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            color: ZVStyle.WHITE
            text: root.ready ? root.controller.controller_name : ""
            onEditingFinished: root.controller.set_name(text)
            background: Rectangle {
                implicitHeight: ZVStyle.LINE_HEIGHT
                color: ZVStyle.BUTTON_GRAY
                border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                radius: ZVStyle.BUTTON_RADIUS
            }
        }
        Caption { text: "Port" }
        TypeSpinner {
            objectName: "port_list"
            Layout.preferredWidth: 170
            Hud.TutorialSteps { names: ["ControllerSettingsPortMASetupTutorial"] }
            enabled: root.ready && root.controller.is_serial
            model: root.ready ? root.controller.port_names : []
            current_text: root.ready ? root.controller.port_name : ""
            onPressedChanged: if (pressed) root.controller.refresh_lists()
            onChosen: (text) => root.controller.choose_port(text)
        }
        Caption { text: "Slave arm" }
        TypeSpinner {
            objectName: "slave_list"
            Layout.preferredWidth: 170
            model: root.ready ? root.controller.slave_names : []
            current_text: root.ready ? root.controller.target_name : ""
            onPressedChanged: if (pressed) root.controller.refresh_lists()
            onChosen: (text) => root.controller.choose_slave(text)
            // Autoconnect's tour leads a new master arm's operator here.
            Hud.TutorialSteps { names: ["ControllerSettingsDeviceAutoconnectTutorial", "ControllerSettingsDeviceMASetupTutorial"] }
        }
    }
    Text {
        text: root.ready ? root.controller.note.text : ""
        visible: text !== ""
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    Loader {
        objectName: "settings_box"
        // Sized from what it shows now: closed ("Less"), it takes no room in the card.
        Layout.preferredWidth: active && item ? item.implicitWidth : 0
        Layout.preferredHeight: active && item ? item.implicitHeight : 0
        visible: active
        active: root.ready && root.controller.expanded_layout !== ""
        source: active ? Qt.resolvedUrl("../../../" + root.controller.expanded_layout) : ""
        onLoaded: item.controller = Qt.binding(() => root.controller.expanded_part)
    }
}
