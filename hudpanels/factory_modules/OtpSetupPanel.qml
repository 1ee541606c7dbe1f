// The board identity panel: the connection and its line settings, the bootloader's START,
// PASSTHROUGH, STOP PASSTHROUGH and SELECT, the 16 OTP blocks coloured by what the last check
// read (grey unread, green free, dark red locked), the identity record's fields, the MAC register
// and the console. WRITE opens the confirmation; only its write button programs the board.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property QtObject controller: null
    readonly property QtObject otp: controller ? controller.setup : null
    readonly property QtObject popupModel: otp ? otp.popup : null

    objectName: "OtpSetupPanel"
    implicitWidth: 900
    implicitHeight: 600
    color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Field: TextField {
        Layout.preferredWidth: 60
        font.pixelSize: ZVStyle.FONT_SIZE_P
        selectByMouse: true
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        enabled: root.otp !== null

        ColumnLayout {
            Layout.preferredWidth: 420
            Layout.maximumWidth: 420
            Layout.fillHeight: true
            spacing: 4

            GridLayout {
                columns: 4
                columnSpacing: 4
                rowSpacing: 4
                Caption { text: "Connection" }
                ComboBox {
                    objectName: "otp_connection"
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    model: root.controller ? root.controller.connection_names : []
                    currentIndex: root.controller ? Math.max(0, root.controller.connection_names.indexOf(root.controller.connection_name)) : 0
                    onActivated: root.controller.choose_connection(currentText)
                }
                Caption { text: "Baud" }
                Field {
                    Layout.preferredWidth: 110
                    text: root.controller ? root.controller.baudrate : ""
                    onEditingFinished: root.controller.set_baudrate(text)
                }
                Caption { text: "Parity" }
                ComboBox {
                    Layout.fillWidth: true
                    model: ["NONE", "EVEN"]
                    currentIndex: root.controller && root.controller.parity === "EVEN" ? 1 : 0
                    onActivated: root.controller.set_parity(currentText)
                }
            }
            GridLayout {
                columns: 3
                columnSpacing: 4
                rowSpacing: 4
                ZVButton { text: "START"; Layout.fillWidth: true; implicitHeight: 30; onClicked: root.otp.start() }
                ZVButton { text: "PASSTHROUGH"; Layout.fillWidth: true; implicitHeight: 30; onClicked: root.otp.passthrough() }
                ZVButton { text: "STOP PASSTHROUGH"; Layout.fillWidth: true; implicitHeight: 30; onClicked: root.otp.stop_passthrough() }
                Field { id: select_id; objectName: "otp_select_id"; Layout.fillWidth: true; text: "1" }
                ZVButton { text: "SELECT"; Layout.fillWidth: true; implicitHeight: 30; onClicked: root.otp.select(select_id.text) }
                ZVButton { text: "CHECK BLOCKS"; Layout.fillWidth: true; implicitHeight: 30; onClicked: root.otp.check_opt_blocks() }
            }

            Caption {
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                wrapMode: Text.Wrap
                text: "OTP blocks: grey unread, green free, red locked"
                font.bold: true
            }
            GridLayout {
                objectName: "otp_blocks"
                columns: 8
                columnSpacing: 3
                rowSpacing: 3
                Repeater {
                    model: root.otp ? root.otp.block_names : []
                    delegate: ZVButton {
                        required property int index
                        Layout.fillWidth: true
                        implicitHeight: 28
                        // "OTP3" as the number alone: sixteen buttons share the row's width.
                        text: String(index)
                        background_color: root.otp ? root.otp.block_colours[index] : ZVStyle.BUTTON_GRAY
                        font.bold: root.otp && root.otp.block_index === index
                        onClicked: root.otp.on_opt_value(index)
                    }
                }
            }

            GridLayout {
                columns: 4
                columnSpacing: 4
                rowSpacing: 4
                Caption { text: "Model" }
                Field {
                    objectName: "otp_model"
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    text: root.otp ? root.otp.model_name : ""
                    onEditingFinished: root.otp.model_name = text
                }
                Caption { text: "Elec rev" }
                RowLayout {
                    Layout.columnSpan: 3
                    spacing: 4
                    Field { text: root.otp ? root.otp.rev_major : ""; onEditingFinished: root.otp.rev_major = text }
                    Field { text: root.otp ? root.otp.rev_sub_major : ""; onEditingFinished: root.otp.rev_sub_major = text }
                    Field { text: root.otp ? root.otp.rev_minor : ""; onEditingFinished: root.otp.rev_minor = text }
                }
                Caption { text: "MAC 5, 6" }
                RowLayout {
                    Layout.columnSpan: 3
                    spacing: 4
                    Field {
                        objectName: "otp_mac_5"
                        text: root.otp ? root.otp.mac_5 : ""
                        onEditingFinished: root.otp.mac_5 = text
                        background: Rectangle { color: root.otp ? root.otp.mac_colour : "grey"; radius: 3 }
                        color: ZVStyle.WHITE
                    }
                    Field {
                        objectName: "otp_mac_6"
                        text: root.otp ? root.otp.mac_6 : ""
                        onEditingFinished: root.otp.mac_6 = text
                        background: Rectangle { color: root.otp ? root.otp.mac_colour : "grey"; radius: 3 }
                        color: ZVStyle.WHITE
                    }
                    CheckBox {
                        objectName: "otp_control_restricted"
                        checked: root.otp ? root.otp.control_restricted : false
                        onToggled: root.otp.control_restricted = checked
                    }
                    Caption { text: "Control restricted" }
                }
                Caption { text: "MAC register" }
                ZVButton {
                    objectName: "otp_register"
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    implicitHeight: 30
                    text: root.otp ? root.otp.file_text : ""
                    onClicked: root.otp.open_mac_registry_file()
                }
            }
            RowLayout {
                spacing: 4
                ZVButton {
                    objectName: "otp_write"
                    text: "WRITE AND LOCK"
                    Layout.fillWidth: true
                    implicitHeight: 34
                    onClicked: root.otp.open_otp_write_popup()
                }
                ZVButton {
                    objectName: "otp_read"
                    text: root.otp ? root.otp.read_button_text : ""
                    Layout.fillWidth: true
                    implicitHeight: 34
                    onClicked: root.otp.read_otp()
                }
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 4
            RowLayout {
                Caption { text: "Console"; font.bold: true }
                Item { Layout.fillWidth: true }
                Caption { text: root.otp && root.otp.busy ? "busy" : ""; color: "#ffa500" }
            }
            ScrollLabel {
                id: console_view
                objectName: "otp_console"
                Layout.fillWidth: true
                Layout.fillHeight: true
                markup: true
                text: root.otp ? root.otp.console.text : ""
                onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
            }
        }
    }

    // The confirmation: what will be written, the tries left and the MAC warning.
    Rectangle {
        objectName: "otp_popup"
        visible: root.popupModel !== null
        anchors.centerIn: parent
        width: 460
        height: popup_column.implicitHeight + 24
        color: ZVStyle.HR_NAVY_OPAQUE
        border.color: ZVStyle.LIGHT_BLUE_GRAY
        radius: ZVStyle.PANEL_RADIUS
        z: 10
        // Presses inside stay inside.
        MouseArea { anchors.fill: parent }
        ColumnLayout {
            id: popup_column
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
            Caption { text: "Write and lock to OTP?"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H2 }
            Caption { text: root.popupModel ? "Model: " + root.popupModel.model : "" }
            Caption { text: root.popupModel ? "Electrical revision: " + root.popupModel.revision : "" }
            Caption { text: root.popupModel ? "MAC: " + root.popupModel.mac : "" }
            Caption { text: root.popupModel ? "Control restricted: " + root.popupModel.control_restricted : "" }
            Caption { text: root.popupModel ? "Tries remaining: " + root.popupModel.tries_remaining : "" }
            Caption {
                objectName: "otp_popup_warning"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.popupModel ? root.popupModel.warning : ""
                color: "#ff4040"
                font.bold: true
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 6
                ZVButton {
                    objectName: "otp_popup_write"
                    text: "WRITE"
                    Layout.fillWidth: true
                    implicitHeight: 34
                    onClicked: root.popupModel.write()
                }
                ZVButton {
                    text: "CANCEL"
                    Layout.fillWidth: true
                    implicitHeight: 34
                    onClicked: root.popupModel.dismiss()
                }
            }
        }
    }
}
