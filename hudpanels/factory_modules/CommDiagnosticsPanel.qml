// The communication diagnostics: the wrapper the factory tab places, holding the diagnostics modal.
// It is not modal to the window: a press outside still reaches the emergency stop. Closed by the
// operator (its close button, Escape, a tap outside) it tells the wrapper, which puts the factory
// button back.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject diag: controller ? controller.modal : null

    objectName: "CommDiagnosticsPanel"
    implicitWidth: 1
    implicitHeight: 1

    Connections {
        target: root.controller
        function onModal_openChanged() {
            if (root.controller.modal_open)
                popup.open()
            else
                popup.close()
        }
    }
    Component.onCompleted: if (controller && controller.modal_open) popup.open()
    onControllerChanged: if (controller && controller.modal_open) popup.open()

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Popup {
        id: popup
        objectName: "comm_diagnostics_modal"
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(900, parent.width - 40) : 900
        height: parent ? Math.min(520, parent.height - 40) : 520
        padding: 10
        onClosed: if (root.controller && root.controller.modal_open) root.controller.modal_dismissed()
        background: Rectangle {
            color: ZVStyle.HR_NAVY_OPAQUE
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.LIGHT_BLUE_GRAY
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            enabled: root.diag !== null

            RowLayout {
                Caption { text: "Communication diagnostics"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1 }
                Item { Layout.fillWidth: true }
                ZVButton {
                    objectName: "comm_close"
                    text: "Close"
                    implicitWidth: 80
                    onClicked: popup.close()
                }
            }
            GridLayout {
                columns: 4
                columnSpacing: 8
                rowSpacing: 6
                Caption { text: "Connection" }
                ComboBox {
                    objectName: "comm_connection"
                    Layout.preferredWidth: 220
                    model: root.diag ? root.diag.connection_names : []
                    currentIndex: root.diag ? Math.max(0, root.diag.connection_names.indexOf(root.diag.connection_name)) : 0
                    onActivated: root.diag.set_connection(currentText)
                }
                ZVButton {
                    objectName: "comm_connect_state"
                    implicitWidth: 110
                    text: root.diag ? root.diag.connect_button_text : "Check"
                    background_color: root.diag ? root.diag.connect_button_colour : ZVStyle.HR_LIGHT_NAVY
                    text_color: ZVStyle.WHITE
                }
                Item { Layout.fillWidth: true }

                Caption { text: "Device ids (hex)" }
                TextField {
                    objectName: "comm_devices"
                    Layout.preferredWidth: 220
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    selectByMouse: true
                    text: root.diag ? root.diag.device_id_string : ""
                    enabled: root.diag && root.diag.controls_enabled
                    onEditingFinished: root.diag.set_device_id_string(text)
                }
                Caption { text: "Packet" }
                ComboBox {
                    objectName: "comm_packet"
                    Layout.preferredWidth: 260
                    model: root.diag ? root.diag.packet_names : []
                    currentIndex: root.diag ? Math.max(0, root.diag.packet_names.indexOf(root.diag.packet_text)) : 0
                    enabled: root.diag && root.diag.controls_enabled
                    onActivated: root.diag.set_packet_id(currentText)
                }
            }
            ZVButton {
                objectName: "comm_test"
                implicitWidth: 220
                enabled: root.diag && root.diag.controls_enabled
                text: root.diag && root.diag.reliability_test ? "Stop reliability test" : "Start reliability test"
                onClicked: root.diag.toggle_reliability_test()
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "#0d1a2b"
                radius: 3
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 6
                    clip: true
                    Text {
                        objectName: "comm_result"
                        text: root.diag ? root.diag.reliability_test_text : ""
                        color: ZVStyle.WHITE
                        font.family: "monospace"
                        font.pixelSize: ZVStyle.FONT_SIZE_P
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
