// The arm's device id prefix (0 to 15), the high four bits of every board id.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Device ID Prefix"
    ModuleField {
        objectName: "prefix_input"
        caption: "Prefix (0-15)"
        value: root.ready ? root.controller.device_id_prefix : ""
        onAccepted: (text) => root.controller.set_device_id_prefix(text)
    }
}
