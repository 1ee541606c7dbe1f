// The factory bootloader console: the connection and its line settings, one button per
// bootloader command, the image and its GO sector, the OTP area's single-field actions, and the
// console. Every button only calls its action; the controller decides what may run.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property QtObject controller: null
    readonly property QtObject bl: controller

    objectName: "HUDBootloaderFactoryGUIPanel"
    implicitWidth: 980
    implicitHeight: 680
    color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Field: TextField {
        Layout.preferredWidth: 90
        font.pixelSize: ZVStyle.FONT_SIZE_P
        selectByMouse: true
    }
    component Command: ZVButton {
        property int commandId: 0
        Layout.fillWidth: true
        implicitHeight: 30
        onClicked: root.bl.command(commandId)
    }
    component OtpButton: ZVButton {
        property int otpAction: 0
        Layout.fillWidth: true
        implicitHeight: 30
        onClicked: root.bl.otp(otpAction)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        enabled: root.bl !== null

        ColumnLayout {
            Layout.preferredWidth: 520
            Layout.maximumWidth: 520
            Layout.fillHeight: true
            spacing: 4

            GridLayout {
                columns: 4
                columnSpacing: 4
                rowSpacing: 4
                Caption { text: "Connection" }
                ComboBox {
                    objectName: "bl_connection"
                    Layout.preferredWidth: 150
                    model: root.bl ? root.bl.connection_names : []
                    currentIndex: root.bl ? Math.max(0, root.bl.connection_names.indexOf(root.bl.connection_name)) : 0
                    onActivated: root.bl.choose_connection(currentText)
                }
                ZVButton {
                    objectName: "bl_connect"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    text: root.bl ? root.bl.connect_text : ""
                    onClicked: root.bl.connect_button()
                }
                Caption { text: "Baud" }
                Field {
                    objectName: "bl_baud"
                    Layout.preferredWidth: 150
                    text: root.bl ? root.bl.baudrate : ""
                    onEditingFinished: root.bl.set_baudrate(text)
                }
                Caption { text: "Parity" }
                ComboBox {
                    objectName: "bl_parity"
                    Layout.fillWidth: true
                    model: ["EVEN", "NONE"]
                    currentIndex: root.bl && root.bl.parity === "NONE" ? 1 : 0
                    onActivated: root.bl.set_parity(currentText)
                }
                Caption { text: "Device ID" }
                Field {
                    objectName: "bl_device_id"
                    Layout.preferredWidth: 150
                    text: root.bl ? String(root.bl.device_id) : ""
                    onEditingFinished: root.bl.set_device_id_str(text)
                }
                Caption { text: "Hex" }
                Field {
                    objectName: "bl_device_id_hex"
                    Layout.fillWidth: true
                    text: root.bl ? "0x" + root.bl.device_id.toString(16).toUpperCase() : ""
                    onEditingFinished: root.bl.set_device_id_hex(text)
                }
            }

            GridLayout {
                columns: 3
                columnSpacing: 4
                rowSpacing: 4
                Command { text: "BOOTLOADER"; commandId: 0 }
                Command { text: "START"; commandId: 1 }
                Command { text: "SELECT"; commandId: 2 }
                Command { text: "PASSTHROUGH"; commandId: 3 }
                Command { text: "STOP PASSTHROUGH"; commandId: 4 }
                Command { text: "GET VERSION"; commandId: 5 }
                Command { text: "READOUT UNPROTECT"; commandId: 6 }
                Command { text: "WRITE UNPROTECT"; commandId: 7 }
                Command { text: "ERASE"; commandId: 8 }
                Command { objectName: "bl_write"; text: "WRITE FIRMWARE"; commandId: 9 }
                Command { text: "VERIFY"; commandId: 10 }
                Command { text: "GO"; commandId: 11 }
                Command { text: "WRITE PROTECT"; commandId: 12 }
                Command { text: "READOUT PROTECT"; commandId: 13 }
                Command { text: "WRITE Device ID"; commandId: 14 }
                Command { text: "READ SERIAL"; commandId: 15 }
                ZVButton {
                    objectName: "bl_file"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    implicitHeight: 30
                    text: root.bl ? root.bl.file_text : ""
                    onClicked: root.bl.load_file()
                }
            }
            RowLayout {
                spacing: 4
                ZVButton {
                    text: "CHECK HEX"
                    implicitWidth: 110
                    implicitHeight: 30
                    onClicked: root.bl.check_hex()
                }
                Caption { text: "GO at" }
                ComboBox {
                    objectName: "bl_go"
                    Layout.fillWidth: true
                    model: root.bl ? root.bl.go_sectors : []
                    currentIndex: root.bl ? Math.max(0, root.bl.go_sectors.indexOf(root.bl.go_choice)) : 0
                    onActivated: root.bl.go_choice = currentText
                }
            }

            Caption { text: "One-time-programmable area"; font.bold: true }
            GridLayout {
                columns: 4
                columnSpacing: 4
                rowSpacing: 4
                Caption { text: "Block" }
                ComboBox {
                    objectName: "bl_otp_block"
                    Layout.fillWidth: true
                    model: root.bl ? root.bl.otp_values : []
                    currentIndex: root.bl ? root.bl.otp_values.indexOf(root.bl.otp_choice) : -1
                    displayText: currentIndex < 0 ? "choose" : currentText
                    onActivated: root.bl.otp_choice = currentText
                }
                Caption { text: "Name" }
                Field {
                    id: board_name
                    objectName: "bl_board_name"
                    Layout.fillWidth: true
                    text: "RU2708"
                    onEditingFinished: root.bl.set_board_name(text)
                }
                Caption { text: "Elec rev" }
                RowLayout {
                    Layout.columnSpan: 3
                    spacing: 4
                    Field { id: rev_major; Layout.preferredWidth: 40; text: "0" }
                    Field { id: rev_sub; Layout.preferredWidth: 40; text: "1" }
                    Field { id: rev_minor; Layout.preferredWidth: 40; text: "0" }
                    ZVButton {
                        text: "WRITE ELEC REV"
                        Layout.fillWidth: true
                        implicitHeight: 30
                        onClicked: {
                            root.bl.set_elec_rev(parseInt(rev_major.text), parseInt(rev_sub.text), parseInt(rev_minor.text))
                            root.bl.otp(3)
                        }
                    }
                }
            }
            GridLayout {
                columns: 2
                columnSpacing: 4
                rowSpacing: 4
                OtpButton { text: root.bl ? root.bl.unlocked_block_text : ""; otpAction: 0 }
                OtpButton { text: root.bl ? root.bl.model_name_text : ""; otpAction: 1 }
                ZVButton {
                    text: "WRITE BOARD NAME"
                    Layout.fillWidth: true
                    implicitHeight: 30
                    onClicked: {
                        root.bl.set_board_name(board_name.text)
                        root.bl.otp(2)
                    }
                }
                OtpButton { text: root.bl ? root.bl.elec_rev_text : ""; otpAction: 4 }
                OtpButton { text: "WRITE TIMESTAMP"; otpAction: 5 }
                OtpButton { text: root.bl ? root.bl.timestamp_text : ""; otpAction: 6 }
                OtpButton { text: "LOCK BLOCK"; otpAction: 7 }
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
                Caption {
                    text: root.bl && root.bl.busy ? "busy" : ""
                    color: "#ffa500"
                }
                ZVButton {
                    text: "CLEAR"
                    implicitWidth: 80
                    implicitHeight: 28
                    onClicked: root.bl.clear()
                }
            }
            ScrollLabel {
                id: console_view
                objectName: "bl_console"
                Layout.fillWidth: true
                Layout.fillHeight: true
                markup: true
                text: root.bl ? root.bl.console_text : ""
                onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
            }
        }
    }
}
