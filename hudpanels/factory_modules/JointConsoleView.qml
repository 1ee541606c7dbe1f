// What the two joint consoles show: connection and device, the mode choice, the demands, the
// read-back values, SAVE and the console. `joint` is the console's controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ColumnLayout {
    id: view

    property QtObject joint: null
    property bool full: true

    spacing: 6

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Demand: RowLayout {
        id: demand
        property string label
        property string initial
        property real readback
        property bool show_readback: true
        signal send(string text)
        Caption { text: demand.label; Layout.preferredWidth: 90 }
        TextField {
            id: field
            Layout.preferredWidth: 90
            font.pixelSize: ZVStyle.FONT_SIZE_P
            selectByMouse: true
            text: demand.initial
            onAccepted: demand.send(text)
        }
        ZVButton { text: "Send"; implicitWidth: 70; onClicked: demand.send(field.text) }
        Caption { visible: demand.show_readback; text: demand.readback.toFixed(3); Layout.preferredWidth: 80 }
    }

    GridLayout {
        columns: 3
        columnSpacing: 6
        rowSpacing: 4
        Caption { text: "Connection" }
        ComboBox {
            Layout.preferredWidth: 170
            model: view.joint ? view.joint.connection_names : []
            currentIndex: view.joint ? Math.max(0, view.joint.connection_names.indexOf(view.joint.connection_name)) : 0
            onActivated: view.joint.set_connection(currentText)
        }
        ZVButton {
            implicitWidth: 110
            text: view.joint ? view.joint.connection_button_text : ""
            background_color: view.joint ? view.joint.connection_button_colour : ZVStyle.BUTTON_GRAY
        }
        Caption { text: "Device ID" }
        ComboBox {
            Layout.preferredWidth: 170
            model: 16
            displayText: "0x" + ("0" + currentIndex.toString(16).toUpperCase()).slice(-2)
            currentIndex: view.joint ? Math.min(15, view.joint.device_id) : 1
            delegate: ItemDelegate {
                required property int index
                text: "0x" + ("0" + index.toString(16).toUpperCase()).slice(-2)
                width: ListView.view ? ListView.view.width : 100
            }
            onActivated: function(index) { view.joint.set_device_id(index) }
        }
        ZVButton {
            implicitWidth: 110
            text: view.joint ? view.joint.device_button_text : ""
            background_color: view.joint ? view.joint.device_button_colour : ZVStyle.BUTTON_GRAY
        }
        Caption { text: "Mode" }
        ComboBox {
            id: modes
            Layout.preferredWidth: 170
            model: view.joint ? view.joint.mode_options : []
            textRole: "text"
        }
        ZVButton { text: "Send mode"; implicitWidth: 110; onClicked: view.joint.send_mode(modes.currentText) }
    }
    Caption { text: "Mode: " + (view.joint ? view.joint.current_mode_str : "") }
    Demand {
        label: "Open loop"; initial: "0.2"
        readback: view.joint ? view.joint.openloop : 0
        onSend: function(text) { view.joint.send_openloop(text) }
    }
    Demand {
        visible: view.full; label: "Velocity"; initial: "0.1"
        readback: view.joint ? view.joint.velocity : 0
        onSend: function(text) { view.joint.send_velocity(text) }
    }
    Demand {
        visible: view.full; label: "Position"; initial: "0.0"
        readback: view.joint ? view.joint.position : 0
        onSend: function(text) { view.joint.send_position(text) }
    }
    Demand {
        visible: view.full; label: "Current"; initial: "0.0"
        readback: view.joint ? view.joint.current : 0
        onSend: function(text) { view.joint.send_current(text) }
    }
    RowLayout {
        visible: view.joint ? view.joint.period_settable : false
        Caption { text: "Period s"; Layout.preferredWidth: 90 }
        TextField {
            Layout.preferredWidth: 90
            font.pixelSize: ZVStyle.FONT_SIZE_P
            text: view.joint ? view.joint.request_period : ""
            onEditingFinished: view.joint.set_request_period(text)
        }
    }
    RowLayout {
        ZVButton {
            Layout.fillWidth: true
            text: view.joint ? view.joint.save_string : "SAVE"
            onClicked: view.joint.do_save_config()
        }
        ZVButton { Layout.fillWidth: true; text: "Clear console"; onClicked: view.joint.clear_console() }
    }
    ScrollLabel {
        id: console_view
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: 160
        markup: true
        text: view.joint ? view.joint.console_output : ""
        onTextChanged: Qt.callLater(function() { console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size })
    }
}
