// The iC-PZ calibration tool: the wrapper the factory tab places, holding the calibration modal
// (a fresh one at every opening). Closed by the operator (its close button, Escape, a tap
// outside) it tells the wrapper, which puts the factory button back. It is not modal to the
// window: a press outside still reaches what lies there, the emergency stop above all.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject cal: controller ? controller.modal : null

    objectName: "ICPZEncoderCalibrationPanel"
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
    component RegisterBox: Rectangle {
        property alias text: label.text
        Layout.fillWidth: true
        implicitHeight: 24
        radius: 3
        color: ZVStyle.BUTTON_GRAY
        Text {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 4
            verticalAlignment: Text.AlignVCenter
            color: ZVStyle.WHITE
            font.family: "monospace"
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
    }

    Popup {
        id: popup
        objectName: "icpz_modal"
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(1100, parent.width - 40) : 1100
        height: parent ? Math.min(640, parent.height - 40) : 640
        padding: 10
        onClosed: if (root.controller && root.controller.modal_open) root.controller.modal_dismissed()
        background: Rectangle {
            color: ZVStyle.HR_NAVY_OPAQUE
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.LIGHT_BLUE_GRAY
        }

        RowLayout {
            anchors.fill: parent
            spacing: 10
            enabled: root.cal !== null

            ColumnLayout {
                Layout.preferredWidth: 520
                Layout.maximumWidth: 520
                Layout.fillHeight: true
                spacing: 6
                RowLayout {
                    Caption { text: "iC-PZ encoder calibration"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1 }
                    Item { Layout.fillWidth: true }
                    ZVButton {
                        objectName: "icpz_close"
                        text: "Close"
                        implicitWidth: 80
                        onClicked: popup.close()
                    }
                }
                GridLayout {
                    columns: 3
                    columnSpacing: 6
                    rowSpacing: 4
                    Caption { text: "Connection" }
                    ComboBox {
                        objectName: "icpz_connection"
                        Layout.preferredWidth: 190
                        model: root.cal ? root.cal.connection_names : []
                        currentIndex: root.cal ? Math.max(0, root.cal.connection_names.indexOf(root.cal.connection_name)) : 0
                        onActivated: root.cal.set_connection(currentText)
                    }
                    ZVButton {
                        objectName: "icpz_connection_button"
                        implicitWidth: 150
                        text: root.cal ? root.cal.connection_button_text : ""
                        background_color: root.cal ? root.cal.connection_button_colour : ZVStyle.BUTTON_GRAY
                    }
                    Caption { text: "Device ID" }
                    ComboBox {
                        objectName: "icpz_device_id"
                        Layout.preferredWidth: 190
                        model: 16
                        displayText: "0x" + ("0" + currentIndex.toString(16).toUpperCase()).slice(-2)
                        currentIndex: root.cal ? Math.min(15, root.cal.device_id) : 1
                        delegate: ItemDelegate {
                            required property int index
                            text: "0x" + ("0" + index.toString(16).toUpperCase()).slice(-2)
                            width: ListView.view ? ListView.view.width : 100
                        }
                        onActivated: function(index) { root.cal.set_device_id(index) }
                    }
                    ZVButton {
                        objectName: "icpz_device_button"
                        implicitWidth: 150
                        text: root.cal ? root.cal.device_button_text : ""
                        background_color: root.cal ? root.cal.device_button_colour : ZVStyle.BUTTON_GRAY
                    }
                    Caption { text: "Encoder" }
                    ComboBox {
                        objectName: "icpz_type"
                        Layout.preferredWidth: 190
                        model: ["Outer (output)", "Inner (motor)"]
                        currentIndex: root.cal ? root.cal.calibration_type - 1 : 1
                        onActivated: function(index) { root.cal.set_calibration_type(index + 1) }
                    }
                    Item { Layout.fillWidth: true }
                }
                GridLayout {
                    columns: 3
                    columnSpacing: 6
                    rowSpacing: 2
                    Caption { text: "Current mA" }
                    Slider {
                        objectName: "icpz_current"
                        Layout.fillWidth: true
                        enabled: root.cal ? root.cal.current_enabled : false
                        from: 0
                        to: root.cal ? root.cal.current_max : 1500
                        stepSize: 10
                        value: root.cal ? root.cal.current_value : 0
                        onMoved: root.cal.set_current_value(value)
                    }
                    Caption { text: root.cal ? Math.round(root.cal.current_value) : ""; Layout.preferredWidth: 50 }
                    Caption { text: "Open loop" }
                    Slider {
                        objectName: "icpz_openloop"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        stepSize: 0.01
                        value: root.cal ? root.cal.openloop_value : 0
                        onMoved: root.cal.set_openloop_value(value)
                    }
                    Caption { text: root.cal ? root.cal.openloop_value.toFixed(2) : ""; Layout.preferredWidth: 50 }
                }
                GridLayout {
                    columns: 3
                    columnSpacing: 6
                    rowSpacing: 4
                    ZVButton {
                        objectName: "icpz_outer"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_outer ? "Stop outer" : "Cal. outer"
                        enabled: root.cal ? (root.cal.controls_enabled && root.cal.device_present) || root.cal.running_outer : false
                        onClicked: root.cal.outer_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icpz_inner"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_inner ? "Stop inner" : "Cal. inner"
                        enabled: root.cal ? (root.cal.controls_enabled && root.cal.device_present) || root.cal.running_inner : false
                        onClicked: root.cal.inner_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icpz_mech_align"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_mech_align ? "Stop Mech Align" : "Mech Align"
                        enabled: root.cal ? (root.cal.controls_enabled && root.cal.device_present) || root.cal.running_mech_align : false
                        onClicked: root.cal.mech_align_btn()
                    }
                    ZVButton {
                        objectName: "icpz_angle_offset"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_angle_offset ? "Stop angle offset" : "Angle offset"
                        enabled: root.cal ? (root.cal.controls_enabled && root.cal.device_present) || root.cal.running_angle_offset : false
                        onClicked: root.cal.angle_offset_btn()
                    }
                    ZVButton {
                        objectName: "icpz_direction"
                        Layout.fillWidth: true
                        text: "Direction:" + (root.cal ? root.cal.direction_text : "")
                        enabled: root.cal ? root.cal.controls_enabled && root.cal.direction_text !== "check" : false
                        onClicked: root.cal.flip_direction_btn()
                    }
                    ZVButton {
                        objectName: "icpz_zero"
                        Layout.fillWidth: true
                        text: "Zero"
                        enabled: root.cal ? root.cal.controls_enabled && root.cal.device_present : false
                        onClicked: root.cal.zero_btn()
                    }
                    ZVButton {
                        objectName: "icpz_save"
                        Layout.fillWidth: true
                        text: root.cal ? root.cal.save_string : "SAVE"
                        enabled: root.cal ? root.cal.controls_enabled && root.cal.device_present : false
                        onClicked: root.cal.do_save_config()
                    }
                    ZVButton {
                        objectName: "icpz_read"
                        Layout.fillWidth: true
                        text: "Read registers"
                        enabled: root.cal ? root.cal.controls_enabled && root.cal.device_present : false
                        onClicked: root.cal.get_all_parameters()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: "Clear console"
                        onClicked: root.cal.clear_console()
                    }
                }
                GridLayout {
                    objectName: "icpz_registers"
                    columns: 2
                    columnSpacing: 4
                    rowSpacing: 3
                    RegisterBox { text: root.cal ? root.cal.fcs_text : "" }
                    RegisterBox { text: root.cal ? root.cal.fcl_text : "" }
                    RegisterBox { text: root.cal ? root.cal.cd_inv_text : "" }
                    RegisterBox { text: root.cal ? root.cal.sys_ovr_text : "" }
                    RegisterBox { text: root.cal ? root.cal.ai_s_sel_text : "" }
                    RegisterBox { text: root.cal ? root.cal.ai_p_sel_text : "" }
                    RegisterBox { text: root.cal ? root.cal.ai_scale_text : "" }
                    RegisterBox { text: root.cal ? root.cal.ai_phase_text : "" }
                }
                Item { Layout.fillHeight: true }
            }

            ScrollLabel {
                id: console_view
                objectName: "icpz_console"
                Layout.fillWidth: true
                Layout.fillHeight: true
                markup: true
                text: root.cal ? root.cal.console_output : ""
                onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
            }
        }
    }
}
