// The factory climate panel: the connection and refresh rate, one row per joint board (A to G and
// the base), the capture-all and save buttons, and the table copied to the clipboard.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property QtObject manager: controller ? controller.manager : null

    objectName: "ClimatePanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: 4

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }
    component Cell: Rectangle {
        property alias text: label.text
        property alias bold: label.font.bold
        implicitWidth: 84
        implicitHeight: ZVStyle.LINE_HEIGHT
        radius: 3
        color: "transparent"
        Caption {
            id: label
            anchors.fill: parent
        }
    }

    RowLayout {
        spacing: 6
        Caption { text: "Connection" }
        ComboBox {
            objectName: "climate_connection"
            Layout.preferredWidth: 170
            model: root.controller ? root.controller.connection_names : []
            currentIndex: root.controller ? Math.max(0, root.controller.connection_names.indexOf(root.controller.connection_name)) : 0
            onActivated: root.controller.set_connection(currentText)
        }
        ZVButton {
            objectName: "climate_connect"
            implicitWidth: 110
            text: root.controller ? root.controller.connect_text : "Check"
            background_color: root.controller ? root.controller.connect_colour : ZVStyle.BUTTON_GRAY
            onClicked: if (root.controller) root.controller.set_connection(root.controller.connection_name)
        }
        Caption { text: "Refresh (Hz)" }
        TextField {
            objectName: "climate_frequency"
            Layout.preferredWidth: 70
            text: root.controller ? root.controller.frequency_text : ""
            onEditingFinished: {
                root.controller.set_frequency_text(text)
                text = Qt.binding(function() { return root.controller ? root.controller.frequency_text : "" })
            }
        }
    }

    RowLayout {
        objectName: "climate_head"
        spacing: 4
        Caption { text: "Joint"; Layout.preferredWidth: 50 }
        Caption { text: "Temp"; Layout.preferredWidth: 84 }
        Caption { text: "Pressure"; Layout.preferredWidth: 84 }
        Caption { text: "Humidity"; Layout.preferredWidth: 84 }
        Caption { text: "F. Temp"; Layout.preferredWidth: 84 }
        Caption { text: "F. Pressure"; Layout.preferredWidth: 84 }
        Caption { text: "F. Humidity"; Layout.preferredWidth: 84 }
    }
    Repeater {
        model: root.controller ? root.controller.rows : []
        delegate: RowLayout {
            id: row
            required property QtObject modelData
            spacing: 4
            Caption { text: row.modelData.name; Layout.preferredWidth: 50 }
            Cell { text: row.modelData.temperature; color: row.modelData.temperature_colour }
            Cell { text: row.modelData.pressure; color: row.modelData.pressure_colour; bold: row.modelData.pressure_bold }
            Cell { text: row.modelData.humidity }
            Cell { text: row.modelData.factory_temperature }
            Cell { text: row.modelData.factory_pressure }
            Cell { text: row.modelData.factory_humidity }
            ZVButton {
                implicitWidth: 90
                implicitHeight: ZVStyle.LINE_HEIGHT
                text: row.modelData.capture_text
                enabled: row.modelData.capture_enabled
                onClicked: row.modelData.capture()
            }
            ZVButton {
                implicitWidth: 60
                implicitHeight: ZVStyle.LINE_HEIGHT
                text: "Read"
                onClicked: row.modelData.read()
            }
        }
    }

    RowLayout {
        spacing: 6
        ZVButton {
            objectName: "climate_capture_all"
            implicitWidth: 130
            text: root.manager ? root.manager.capture_all_string : "Capture All"
            enabled: root.manager ? root.manager.capture_all_enabled : false
            onClicked: root.controller.capture_all()
        }
        ZVButton {
            objectName: "climate_save"
            implicitWidth: 130
            text: root.manager ? root.manager.save_string : "Save"
            enabled: root.manager ? !root.manager.save_locked : false
            onClicked: root.controller.save_all()
        }
        ZVButton {
            implicitWidth: 130
            text: "Save (ZO2)"
            enabled: root.manager ? !root.manager.save_locked : false
            onClicked: root.controller.save_all_zo2()
        }
        ZVButton {
            objectName: "climate_print"
            implicitWidth: 130
            text: "Copy table"
            onClicked: root.controller.print_output()
        }
    }
    Caption {
        objectName: "climate_message"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        visible: text !== ""
        text: root.manager ? root.manager.message : ""
        color: "#ffa500"
    }
    TextArea {
        objectName: "climate_output"
        Layout.fillWidth: true
        Layout.preferredHeight: 110
        implicitWidth: 760
        readOnly: true
        selectByMouse: true
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
        text: root.controller ? root.controller.output : ""
        onTextChanged: selectAll()
        background: Rectangle { color: "#0d2540"; radius: 3 }
    }
}
