// The motor parameter identification: the wrapper the factory tab places, holding the modal.
// Closed by the operator (its close button, Escape, a tap outside) it tells the wrapper, which
// puts the factory button back. Not modal to the window: the emergency stop stays in reach.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCharts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject idm: controller ? controller.modal : null

    objectName: "MotorParamIdPanel"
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

    function refill() {
        if (!root.idm)
            return
        root.idm.fill_series(fit_pos, 0)
        root.idm.fill_series(fit_neg, 1)
        root.idm.fill_series(measured_pos, 2)
        root.idm.fill_series(measured_neg, 3)
    }
    Connections {
        target: root.idm
        function onPlot_changed() { root.refill() }
    }

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Setting: RowLayout {
        property string label
        property string name
        property real value
        Caption { text: parent.label; Layout.preferredWidth: 90 }
        TextField {
            Layout.preferredWidth: 80
            font.pixelSize: ZVStyle.FONT_SIZE_P
            selectByMouse: true
            enabled: root.idm ? !root.idm.running : false
            text: parent.value
            onEditingFinished: root.idm.set_setting_text(parent.name, text)
        }
    }

    Popup {
        id: popup
        objectName: "parameter_id_modal"
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(1150, parent.width - 40) : 1150
        height: parent ? Math.min(680, parent.height - 40) : 680
        padding: 10
        onClosed: if (root.controller && root.controller.modal_open) root.controller.modal_dismissed()
        onOpened: root.refill()
        background: Rectangle {
            color: ZVStyle.HR_NAVY_OPAQUE
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.LIGHT_BLUE_GRAY
        }

        RowLayout {
            anchors.fill: parent
            spacing: 10
            enabled: root.idm !== null

            ColumnLayout {
                Layout.preferredWidth: 430
                Layout.maximumWidth: 430
                Layout.fillHeight: true
                spacing: 6
                RowLayout {
                    Caption { text: "Motor parameter ID"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1 }
                    Item { Layout.fillWidth: true }
                    ZVButton {
                        objectName: "parameter_id_close"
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
                        objectName: "parameter_id_connection"
                        Layout.preferredWidth: 160
                        enabled: root.idm ? !root.idm.running : false
                        model: root.idm ? root.idm.connection_names : []
                        currentIndex: root.idm ? Math.max(0, root.idm.connection_names.indexOf(root.idm.connection_name)) : 0
                        onActivated: root.idm.set_connection(currentText)
                    }
                    ZVButton {
                        implicitWidth: 130
                        text: root.idm ? root.idm.connection_button_text : ""
                        background_color: root.idm ? root.idm.connection_button_colour : ZVStyle.BUTTON_GRAY
                    }
                    Caption { text: "Device ID" }
                    ComboBox {
                        objectName: "parameter_id_device"
                        Layout.preferredWidth: 160
                        model: 16
                        displayText: "0x" + ("0" + currentIndex.toString(16).toUpperCase()).slice(-2)
                        currentIndex: root.idm ? Math.min(15, root.idm.device_id) : 1
                        delegate: ItemDelegate {
                            required property int index
                            text: "0x" + ("0" + index.toString(16).toUpperCase()).slice(-2)
                            width: ListView.view ? ListView.view.width : 100
                        }
                        onActivated: function(index) { root.idm.set_device_id(index) }
                    }
                    ZVButton {
                        implicitWidth: 130
                        text: root.idm ? root.idm.device_button_text : ""
                        background_color: root.idm && root.idm.device_present ? "#008000" : ZVStyle.BUTTON_GRAY
                    }
                }
                GridLayout {
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 4
                    Setting { label: "C. min"; name: "current_min"; value: root.idm ? root.idm.current_min : 0 }
                    Setting { label: "C. max"; name: "current_max"; value: root.idm ? root.idm.current_max : 0 }
                    Setting { label: "C. delta"; name: "current_inc"; value: root.idm ? root.idm.current_inc : 0 }
                    Setting { label: "V. threshold"; name: "min_velocity"; value: root.idm ? root.idm.min_velocity : 0 }
                }
                RowLayout {
                    ZVButton {
                        objectName: "parameter_id_run"
                        Layout.fillWidth: true
                        text: root.idm && root.idm.running ? "Stop" : "Run"
                        enabled: root.idm ? root.idm.device_present || root.idm.running : false
                        onClicked: root.idm.run_btn()
                    }
                    ZVButton {
                        objectName: "parameter_id_save"
                        Layout.fillWidth: true
                        text: root.idm ? root.idm.save_string : "SAVE"
                        enabled: root.idm ? root.idm.device_present && !root.idm.running : false
                        onClicked: root.idm.do_save_config()
                    }
                    ZVButton {
                        Layout.fillWidth: true
                        text: "Clear console"
                        onClicked: root.idm.clear_console()
                    }
                }
                Caption { objectName: "parameter_id_damping"; text: root.idm ? root.idm.damping_text : "" }
                Caption { objectName: "parameter_id_friction"; text: root.idm ? root.idm.friction_text : "" }
                Caption {
                    objectName: "parameter_id_voltage"
                    text: root.idm ? root.idm.voltage_text : ""
                    color: root.idm ? root.idm.voltage_colour : ZVStyle.WHITE
                }
                ScrollLabel {
                    id: console_view
                    objectName: "parameter_id_console"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    markup: true
                    text: root.idm ? root.idm.console_output : ""
                    onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
                }
            }

            ChartView {
                id: chart
                objectName: "parameter_id_plot"
                Layout.fillWidth: true
                Layout.fillHeight: true
                antialiasing: true
                legend.visible: false
                theme: ChartView.ChartThemeDark
                margins { left: 10; right: 10; top: 10; bottom: 10 }
                ValueAxis {
                    id: axis_x
                    min: root.idm ? root.idm.plot_x_min : 0
                    max: root.idm ? root.idm.plot_x_max : 1
                    tickCount: root.idm ? root.idm.plot_x_ticks : 5
                    labelFormat: "%d"
                    titleText: "Demanded current [mA]"
                    labelsColor: "white"
                    gridLineColor: "#40ffffff"
                }
                ValueAxis {
                    id: axis_y
                    min: root.idm ? root.idm.plot_y_min : 0
                    max: root.idm ? root.idm.plot_y_max : 1
                    tickCount: root.idm ? root.idm.plot_y_ticks : 5
                    labelFormat: "%d"
                    titleText: "Measured velocity [rad/s]"
                    labelsColor: "white"
                    gridLineColor: "#40ffffff"
                }
                LineSeries { id: fit_pos; axisX: axis_x; axisY: axis_y; color: "#00c000"; width: 1.5 }
                LineSeries { id: fit_neg; axisX: axis_x; axisY: axis_y; color: "#00c000"; width: 1.5 }
                ScatterSeries { id: measured_pos; axisX: axis_x; axisY: axis_y; color: "#ccff0000"; borderColor: "#ccff0000"; markerSize: 7 }
                ScatterSeries { id: measured_neg; axisX: axis_x; axisY: axis_y; color: "#ccff0000"; borderColor: "#ccff0000"; markerSize: 7; markerShape: ScatterSeries.MarkerShapeRectangle }
            }
        }
    }
}
