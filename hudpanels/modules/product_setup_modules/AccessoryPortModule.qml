// The arm's accessory port: whether it answers, its supply voltage and the connection it forwards.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Accessory Port"
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Port"
            color: ZVStyle.FONT_COLOR_LABEL
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            Layout.preferredWidth: 150
        }
        Text {
            objectName: "detected_label"
            text: root.ready && root.controller.accessory_port_detected ? "Detected" : "Not detected"
            color: root.ready && root.controller.accessory_port_detected ? ZVStyle.WARNING_GREEN : ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
    }
    ModuleField {
        objectName: "voltage_input"
        caption: "Output voltage (V)"
        value: root.ready ? root.controller.output_voltage_str : ""
        onAccepted: (text) => root.controller.apply_voltage(text)
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Forward to"
            color: ZVStyle.FONT_COLOR_LABEL
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            Layout.preferredWidth: 150
        }
        TypeSpinner {
            objectName: "forward_port_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.port_list : []
            current_text: root.ready ? root.controller.forward_port_name : ""
            onChosen: (text) => root.controller.set_forward_port(text)
        }
    }
}
