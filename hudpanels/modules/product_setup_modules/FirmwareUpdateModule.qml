// A product's configuration upload and firmware update.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Firmware"
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "config_upload_btn"
            Layout.fillWidth: true
            text: "Upload Configuration"
            onClicked: root.controller.open_config_upload()
        }
        ZVButton {
            objectName: "firmware_update_btn"
            Layout.fillWidth: true
            text: "Update Firmware"
            onClicked: root.controller.open_update_modal()
        }
    }
}
