// Renumbers an exchanged joint module of a third-line arm.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Module Swap"
    ModuleField {
        objectName: "current_id_input"
        caption: "Current ID"
        value: root.ready ? root.controller.current_id : ""
        onAccepted: (text) => root.controller.current_id = text
    }
    ModuleField {
        objectName: "new_id_input"
        caption: "New ID"
        value: root.ready ? root.controller.new_id : ""
        onAccepted: (text) => root.controller.new_id = text
    }
    ZVButton {
        objectName: "apply_swap_btn"
        Layout.fillWidth: true
        enabled: root.ready && !root.controller.running
        text: "Apply New ID"
        onClicked: root.controller.apply()
    }
}
