// The factory tab's serial number panel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "SerialNumAsciiPanel"
    padding: 12
    background_color: ZVStyle.HR_NAVY_OPAQUE
    radius: ZVStyle.PANEL_RADIUS

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    GridLayout {
        Layout.preferredWidth: 400
        columns: 2
        columnSpacing: 8
        rowSpacing: 6
        Caption { text: "Serial number"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1; Layout.columnSpan: 2 }
        Caption { text: "Device" }
        ComboBox {
            objectName: "serial_device"
            Layout.fillWidth: true
            model: root.controller ? root.controller.device_names : []
            currentIndex: root.controller ? Math.max(0, root.controller.device_names.indexOf(root.controller.device_name)) : 0
            onActivated: root.controller.choose_device(currentText)
            onPressedChanged: if (pressed && root.controller) root.controller.refresh_devices()
        }
        Caption { text: "Current" }
        Caption { objectName: "serial_current"; text: root.controller ? root.controller.serial : ""; font.family: "monospace" }
        Caption { text: "New" }
        TextField {
            objectName: "serial_new"
            Layout.fillWidth: true
            font.pixelSize: ZVStyle.FONT_SIZE_P
            maximumLength: 11
            text: root.controller ? root.controller.new_serial : ""
            onTextEdited: if (!root.controller.update_new_serial(text)) text = root.controller.new_serial
        }
        ZVButton { text: "Read"; Layout.fillWidth: true; onClicked: root.controller.read_serial() }
        ZVButton {
            objectName: "serial_send"
            text: "Send"
            Layout.fillWidth: true
            enabled: root.controller ? !root.controller.busy : false
            onClicked: root.controller.send()
        }
        Caption { objectName: "serial_feedback"; text: root.controller ? root.controller.feedback : ""; color: "#ffa500"; Layout.columnSpan: 2 }
    }
}
