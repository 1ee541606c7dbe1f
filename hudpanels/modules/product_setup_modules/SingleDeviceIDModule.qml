// The device id of a one-joint product.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Device ID"
    ModuleField {
        objectName: "device_id_input"
        caption: "ID (0-254)"
        value: root.ready ? root.controller.device_id : ""
        onAccepted: (text) => root.controller.set_device_id(text)
    }
}
