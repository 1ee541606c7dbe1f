// The jaw of a third-line arm: the jaw fitted (its configuration is written to the jaw joint) and
// its zeroing current.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Jaw Selection"

    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Jaw" }
        TypeSpinner {
            objectName: "jaw_spinner"
            Layout.fillWidth: true
            enabled: root.ready && !root.controller.writing
            model: root.ready ? root.controller.jaw_choices : []
            current_text: root.ready ? root.controller.jaw_selector_text : ""
            onChosen: (text) => root.controller.choose_jaw(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Zeroing current" }
        TypeSpinner {
            objectName: "current_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.current_settings : []
            current_text: root.ready ? root.controller.jaw_current_setting : ""
            onChosen: (text) => root.controller.jaw_current_setting = text
        }
        ZVButton {
            objectName: "zero_jaws_btn"
            enabled: root.ready && !root.controller.writing
            text: "Zero Jaws"
            onClicked: root.controller.zero_jaws()
        }
    }
}
