// The iC-MU calibration tool: the wrapper the factory tab places, holding the calibration modal.
// The modal opens when the wrapper is placed and closes when it goes; closed by the operator (its
// close button, Escape, a tap outside) it tells the wrapper, which puts the factory button back.
// It is not modal to the window: a press outside still reaches what lies there, the emergency
// stop above all.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCharts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject cal: controller ? controller.modal : null

    objectName: "ICMUEncoderCalibrationPanel"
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
    component Field: TextField {
        Layout.preferredWidth: 78
        font.pixelSize: ZVStyle.FONT_SIZE_P
        selectByMouse: true
    }
    component StatusBox: Rectangle {
        property alias text: label.text
        Layout.fillWidth: true
        implicitHeight: 24
        radius: 3
        Text {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 4
            verticalAlignment: Text.AlignVCenter
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            elide: Text.ElideRight
        }
    }

    Popup {
        id: popup
        objectName: "icmu_modal"
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(1200, parent.width - 40) : 1200
        height: parent ? Math.min(720, parent.height - 40) : 720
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

            // --- the controls ---
            ColumnLayout {
                Layout.preferredWidth: 560
                Layout.maximumWidth: 560
                Layout.fillHeight: true
                spacing: 6

                RowLayout {
                    Caption { text: "iC-MU encoder calibration"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1 }
                    Item { Layout.fillWidth: true }
                    ZVButton {
                        objectName: "icmu_close"
                        text: "Close"
                        implicitWidth: 80
                        onClicked: popup.close()
                    }
                }
                Caption {
                    objectName: "icmu_library"
                    Layout.fillWidth: true
                    text: root.cal ? root.cal.library_text : ""
                    color: root.cal && root.cal.library_is_station_model ? "#ffa500" : ZVStyle.WHITE
                    wrapMode: Text.Wrap
                }
                GridLayout {
                    columns: 4
                    columnSpacing: 6
                    rowSpacing: 4
                    Caption { text: "Connection" }
                    ComboBox {
                        objectName: "icmu_connection"
                        Layout.preferredWidth: 170
                        model: root.cal ? root.cal.connection_names : []
                        currentIndex: root.cal ? Math.max(0, root.cal.connection_names.indexOf(root.cal.connection_name)) : 0
                        onActivated: root.cal.set_connection(currentText)
                    }
                    ZVButton {
                        objectName: "icmu_connection_button"
                        implicitWidth: 130
                        text: root.cal ? root.cal.connection_button_text : ""
                        background_color: root.cal ? root.cal.connection_button_colour : ZVStyle.BUTTON_GRAY
                        onClicked: root.cal.reset_connection()
                    }
                    Item { Layout.fillWidth: true }

                    Caption { text: "Device ID" }
                    Field {
                        objectName: "icmu_device_id"
                        Layout.preferredWidth: 170
                        text: root.cal ? root.cal.device_id_text : ""
                        onEditingFinished: root.cal.set_device_id_text(text)
                    }
                    ZVButton {
                        objectName: "icmu_device_button"
                        implicitWidth: 130
                        text: root.cal ? root.cal.device_button_text : ""
                        background_color: root.cal && root.cal.device_present ? "#008000" : ZVStyle.BUTTON_GRAY
                    }
                    Item { Layout.fillWidth: true }

                    Caption { text: "Joint type" }
                    ComboBox {
                        objectName: "icmu_joint_type"
                        Layout.preferredWidth: 170
                        model: ["CONT. ROTATE", "LINEAR/BEND"]
                        currentIndex: root.cal ? root.cal.joint_type : 0
                        onActivated: root.cal.set_device_type(currentIndex)
                    }
                    Caption { text: "Master periods" }
                    ComboBox {
                        objectName: "icmu_master_periods"
                        Layout.preferredWidth: 90
                        model: [16, 32, 64, 128]
                        currentIndex: root.cal ? Math.max(0, [16, 32, 64, 128].indexOf(root.cal.master_periods)) : 0
                        onActivated: root.cal.mpc_pole_pairs(model[currentIndex])
                    }

                    Caption { text: "Calibration" }
                    ComboBox {
                        objectName: "icmu_calibration_type"
                        Layout.preferredWidth: 170
                        model: ["DC motor", "BLDC output", "BLDC input"]
                        currentIndex: root.cal ? root.cal.calibration_type : 0
                        onActivated: root.cal.set_calibration_type(currentIndex)
                    }
                    Caption { text: "Iterations" }
                    Field {
                        Layout.preferredWidth: 90
                        text: root.cal ? root.cal.iterations : ""
                        onEditingFinished: root.cal.set_iterations_text(text)
                    }
                }
                GridLayout {
                    columns: 6
                    columnSpacing: 6
                    rowSpacing: 4
                    Caption { text: "Current mA" }
                    Field {
                        enabled: root.cal ? root.cal.current_enabled : false
                        text: root.cal ? root.cal.current_value : ""
                        onEditingFinished: root.cal.set_current_text(text)
                    }
                    Caption { text: "Open loop" }
                    Field {
                        enabled: root.cal ? !root.cal.current_enabled : false
                        text: root.cal ? root.cal.openloop_value : ""
                        onEditingFinished: root.cal.set_openloop_text(text)
                    }
                    Caption { text: "Magnitude" }
                    Field {
                        objectName: "icmu_openloop_magnitude"
                        text: root.cal ? root.cal.openloop_magnitude : ""
                        background: Rectangle { color: root.cal ? root.cal.openloop_field_colour : "grey"; radius: 2 }
                        color: ZVStyle.WHITE
                        onEditingFinished: root.cal.filter_openloop_magnitude(text)
                    }
                    Caption { text: "Samples" }
                    Field {
                        text: root.cal ? root.cal.samples : ""
                        onEditingFinished: root.cal.set_samples_text(text)
                    }
                    Caption { text: "Period ms" }
                    Field {
                        text: root.cal ? root.cal.sample_period : ""
                        onEditingFinished: root.cal.set_sample_period_text(text)
                    }
                }
                GridLayout {
                    columns: 4
                    columnSpacing: 6
                    rowSpacing: 4
                    ZVButton {
                        objectName: "icmu_cal_dc"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_calibration_dc_motor ? "Stop" : "Cal. DC"
                        enabled: root.cal ? root.cal.device_present || root.cal.running_calibration_dc_motor : false
                        onClicked: root.cal.dc_motor_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icmu_cal_bldc_out"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_calibration_bldc_out ? "Stop" : "Cal. BLDC out"
                        enabled: root.cal ? root.cal.device_present || root.cal.running_calibration_bldc_out : false
                        onClicked: root.cal.bldc_outer_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icmu_cal_bldc_in"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_calibration_bldc_in ? "Stop" : "Cal. BLDC in"
                        enabled: root.cal ? root.cal.device_present || root.cal.running_calibration_bldc_in : false
                        onClicked: root.cal.bldc_inner_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icmu_cal_angle"
                        Layout.fillWidth: true
                        text: root.cal && root.cal.running_calibration_bldc_off ? "Stop angle" : "Cal. angle offset"
                        enabled: root.cal ? root.cal.device_present : false
                        onClicked: root.cal.bldc_angle_calibration_btn()
                    }
                    ZVButton {
                        objectName: "icmu_write"
                        Layout.fillWidth: true
                        text: "WRITE"
                        enabled: root.cal ? root.cal.can_write : false
                        onClicked: root.cal.write_btn()
                    }
                    ZVButton {
                        objectName: "icmu_save"
                        Layout.fillWidth: true
                        text: root.cal ? root.cal.save_string : "SAVE"
                        enabled: root.cal ? root.cal.device_present && !root.cal.running_calibration : false
                        onClicked: root.cal.do_save_config()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: root.cal && root.cal.rotating ? "Stop rotation" : "Rotate"
                        enabled: root.cal ? root.cal.device_present && !root.cal.running_calibration : false
                        onClicked: root.cal.rotate_joint()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: "Zero"
                        enabled: root.cal ? root.cal.device_present && !root.cal.running_calibration : false
                        onClicked: root.cal.zero_encoder()
                    }
                    ZVButton {
                        objectName: "icmu_direction"
                        Layout.fillWidth: true
                        text: "Direction:" + (root.cal ? root.cal.direction_text : "")
                        onClicked: root.cal.check_encoder_direction()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: "Flip direction"
                        enabled: root.cal ? root.cal.device_present && root.cal.direction_text !== "check" : false
                        onClicked: root.cal.set_encoder_direction()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: "Clear console"
                        onClicked: root.cal.clear_console()
                    }
                }
                RowLayout {
                    ProgressBar {
                        objectName: "icmu_progress"
                        Layout.fillWidth: true
                        from: 0
                        to: 10000
                        value: root.cal ? root.cal.progress : 0
                    }
                    Caption {
                        text: root.cal ? "Stage " + root.cal.calibrate_stage + " / " + root.cal.max_calibration_stages : ""
                    }
                }
                GridLayout {
                    columns: 2
                    columnSpacing: 4
                    rowSpacing: 3
                    StatusBox {
                        objectName: "icmu_master_gain"
                        text: root.cal ? root.cal.master_gain_text : ""
                        color: root.cal ? root.cal.master_gain_colour : "grey"
                    }
                    StatusBox {
                        objectName: "icmu_nonius_gain"
                        text: root.cal ? root.cal.nonius_gain_text : ""
                        color: root.cal ? root.cal.nonius_gain_colour : "grey"
                    }
                    Repeater {
                        model: root.cal ? root.cal.relative_adjustments : []
                        delegate: StatusBox {
                            required property var modelData
                            text: modelData.text
                            color: modelData.colour
                        }
                    }
                    StatusBox {
                        objectName: "icmu_margin_max"
                        text: root.cal ? root.cal.margin_max_text : ""
                        color: root.cal ? root.cal.margin_max_colour : "grey"
                    }
                    StatusBox {
                        objectName: "icmu_margin_min"
                        text: root.cal ? root.cal.margin_min_text : ""
                        color: root.cal ? root.cal.margin_min_colour : "grey"
                    }
                }
                Rectangle {
                    objectName: "icmu_write_confirmation"
                    visible: root.cal ? root.cal.write_confirmation_pending : false
                    Layout.fillWidth: true
                    implicitHeight: confirm.implicitHeight + 12
                    color: "#7a5a00"
                    radius: 4
                    RowLayout {
                        id: confirm
                        anchors.fill: parent
                        anchors.margins: 6
                        Caption {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "This result comes from the station's own model of the calibration library. Write it to the chip's EEPROM?"
                        }
                        ZVButton { objectName: "icmu_confirm_write"; text: "Write"; implicitWidth: 70; onClicked: root.cal.confirm_write(true) }
                        ZVButton { text: "Cancel"; implicitWidth: 70; onClicked: root.cal.confirm_write(false) }
                    }
                }
                Item { Layout.fillHeight: true }
            }

            // --- the console and the nonius plot ---
            ColumnLayout {
                Layout.preferredWidth: 600
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 6
                ScrollLabel {
                    id: console_view
                    objectName: "icmu_console"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredHeight: 300
                    markup: true
                    text: root.cal ? root.cal.console_output : ""
                    onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
                }
                ChartView {
                    id: chart
                    objectName: "icmu_plot"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 300
                    antialiasing: true
                    legend.visible: false
                    backgroundColor: "#0d2540"
                    margins { left: 10; right: 10; top: 10; bottom: 10 }
                    animationOptions: ChartView.NoAnimation
                    readonly property int scale: root.cal ? root.cal.plot_scale : 512

                    ValueAxis {
                        id: axis_x
                        min: 0
                        max: root.cal ? root.cal.plot_x_max : 1000
                        tickType: ValueAxis.TicksDynamic
                        tickInterval: chart.scale
                        titleText: "Reference angle (encoder sample counts)"
                        labelFormat: "%d"
                        labelsColor: "white"
                        gridVisible: true
                    }
                    ValueAxis {
                        id: axis_y
                        min: -(chart.scale + 50)
                        max: chart.scale + 50
                        tickType: ValueAxis.TicksDynamic
                        tickInterval: chart.scale / 2
                        titleText: "Track Error (LSB)"
                        labelFormat: "%d"
                        labelsColor: "white"
                        gridVisible: true
                    }
                    LineSeries { id: upper; axisX: axis_x; axisY: axis_y; color: "red"; width: 1.01 }
                    LineSeries { id: lower; axisX: axis_x; axisY: axis_y; color: "red"; width: 1.01 }
                    LineSeries { id: zero; axisX: axis_x; axisY: axis_y; color: "orange"; width: 1.01 }
                    LineSeries { id: error_curve; objectName: "icmu_phase_error"; axisX: axis_x; axisY: axis_y; color: "blue"; width: 1.01 }
                    LineSeries {
                        id: margin_curve
                        objectName: "icmu_phase_margin"
                        axisX: axis_x
                        axisY: axis_y
                        color: root.cal ? root.cal.margin_curve_colour : "grey"
                        width: 1.01
                    }
                    function refill() {
                        if (!root.cal)
                            return
                        root.cal.fill_series(upper, 0)
                        root.cal.fill_series(lower, 1)
                        root.cal.fill_series(zero, 2)
                        root.cal.fill_series(error_curve, 3)
                        root.cal.fill_series(margin_curve, 4)
                    }
                    Connections {
                        target: root.cal
                        function onPlot_changed() { chart.refill() }
                    }
                    Component.onCompleted: refill()
                }
            }
        }
    }
}
