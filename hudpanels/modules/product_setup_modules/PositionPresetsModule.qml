// Names and captures the arm's four position presets.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Position Presets"
    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Preset" }
        TypeSpinner {
            objectName: "preset_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.preset_entries : []
            current_text: root.ready ? root.controller.selected_entry : ""
            onChosen: (text) => root.controller.choose_entry(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: name_field
            objectName: "rename_input"
            Layout.fillWidth: true
            placeholderText: "New name (8 characters)"
            placeholderTextColor: ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            color: ZVStyle.WHITE
            background: Rectangle {
                implicitHeight: ZVStyle.LINE_HEIGHT
                color: ZVStyle.BUTTON_GRAY
                border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                radius: ZVStyle.BUTTON_RADIUS
            }
        }
        ZVButton {
            objectName: "rename_btn"
            text: root.ready ? root.controller.rename_text : "Rename"
            onClicked: root.controller.rename(name_field.text)
        }
        ZVButton {
            objectName: "capture_btn"
            enabled: root.ready && root.controller.capture_enabled
            text: root.ready ? root.controller.capture_text : "Capture"
            onClicked: root.controller.capture()
        }
    }
}
