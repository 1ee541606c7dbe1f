// The Ports menu's card of one connection: name, method (serial port, UDP, TCP, NONE), address and
// port for UDP and TCP, half or full duplex, and removal. What the card refused or what failed is
// said under the fields.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import ".."

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "ConnectionSetup"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.4
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 90
    }
    component Field: TextField {
        Layout.fillWidth: true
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

    Text {
        text: "Connection Setup"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Name" }
        Field {
            id: name_field
            objectName: "name_input"
            TutorialSteps { names: ["PortSettingsNameDeviceSetupTutorial", "PortSettingsNameMASetupTutorial"] }
            text: root.ready ? root.controller.connection_name : ""
            onEditingFinished: if (root.ready) {
                root.controller.set_connection_name(text)
                text = Qt.binding(() => root.ready ? root.controller.connection_name : "")
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Method" }
        TypeSpinner {
            objectName: "method_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.methods : []
            current_text: root.ready ? root.controller.method : ""
            onPressedChanged: if (pressed && root.ready) root.controller.refresh_methods()
            onChosen: (text) => {
                root.controller.set_connection_type(text)
                // The device-setup tour asks for the address and port of a network method.
                method_steps.each((step) => {
                    if (step.method_changed !== undefined) {
                        step.ip_box = ip_field
                        step.port_box = port_field
                        step.method_changed(text)
                    }
                })
            }
            TutorialSteps {
                id: method_steps
                names: ["PortSettingsMethodDeviceSetupTutorial", "PortSettingsMethodMASetupTutorial"]
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: root.ready && root.controller.is_udp_tcp
        Caption { text: "IP address" }
        Field {
            id: ip_field
            objectName: "ip_input"
            text: root.ready ? root.controller.socket_ip : ""
            onEditingFinished: if (root.ready) {
                root.controller.set_ip_port(text, port_field.text)
                text = Qt.binding(() => root.ready ? root.controller.socket_ip : "")
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: root.ready && root.controller.is_udp_tcp
        Caption { text: "Port" }
        Field {
            id: port_field
            objectName: "port_input"
            inputMethodHints: Qt.ImhDigitsOnly
            text: root.ready ? root.controller.socket_port : ""
            onEditingFinished: if (root.ready) {
                root.controller.set_ip_port(ip_field.text, text)
                text = Qt.binding(() => root.ready ? root.controller.socket_port : "")
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Link" }
        Text {
            objectName: "link_label"
            Layout.fillWidth: true
            // "Silent: the peer does not answer" is wider than the field beside its caption.
            wrapMode: Text.WordWrap
            text: root.ready ? root.controller.link_text : ""
            color: text === "Connected" ? ZVStyle.WARNING_GREEN : ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Duplex" }
        ZVButton {
            objectName: "half_duplex_btn"
            Layout.fillWidth: true
            text: "Half"
            text_color: root.ready && root.controller.half_duplex ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.set_duplex(false)
        }
        ZVButton {
            objectName: "full_duplex_btn"
            Layout.fillWidth: true
            text: "Full"
            text_color: root.ready && !root.controller.half_duplex ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.set_duplex(true)
        }
    }

    Text {
        objectName: "note_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.note.text : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    Text {
        objectName: "error_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.error_text : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.WARNING_RED
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    ZVButton {
        objectName: "remove_btn"
        Layout.fillWidth: true
        text: "Remove Connection"
        onClicked: root.controller.remove_connection()
    }
}
