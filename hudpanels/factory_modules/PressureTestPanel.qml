// The factory pressure test: the arm with its product code and serial number, the sequence
// workbook and the output folder, the logging state, and one row per climate board with its
// live readings (coloured) and factory climate.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "PressureTestPanel"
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
        elide: Text.ElideMiddle
    }
    component GradientCell: Rectangle {
        property QtObject label: null
        implicitWidth: 80
        implicitHeight: ZVStyle.LINE_HEIGHT
        radius: 3
        color: label ? label.colour : "transparent"
        Caption {
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            text: parent.label ? parent.label.text : "-"
        }
    }
    component Value: Caption {
        Layout.preferredWidth: 80
        horizontalAlignment: Text.AlignHCenter
    }

    GridLayout {
        columns: 3
        columnSpacing: 6
        rowSpacing: 4
        Caption { text: "Arm" }
        ComboBox {
            objectName: "pressure_product"
            Layout.preferredWidth: 200
            model: root.controller ? root.controller.product_names : []
            currentIndex: root.controller ? Math.max(0, root.controller.product_names.indexOf(root.controller.product_name)) : 0
            onActivated: root.controller.select_product_from_string(currentText)
            onPressedChanged: if (pressed && root.controller) root.controller.refresh_products()
        }
        Caption {
            objectName: "pressure_identity"
            Layout.preferredWidth: 300
            text: root.controller ? root.controller.product_code + "  S/N " + (root.controller.serial_number === "" ? "-" : root.controller.serial_number) : ""
        }
        Caption { text: "Sequence" }
        ZVButton {
            objectName: "pressure_load_sequence"
            implicitWidth: 200
            text: "Load sequence file"
            onClicked: root.controller.load_sequencer_file()
        }
        Caption {
            Layout.preferredWidth: 300
            text: root.controller && root.controller.sequence_path !== "" ? root.controller.sequence_path : "No sequence file"
        }
        Caption { text: "Output" }
        RowLayout {
            spacing: 4
            ZVButton {
                objectName: "pressure_output_folder"
                implicitWidth: 130
                text: "Output folder"
                onClicked: root.controller.choose_output_folder()
            }
            ZVButton {
                implicitWidth: 66
                text: "Open"
                onClicked: root.controller.open_output_folder()
            }
        }
        Caption {
            Layout.preferredWidth: 300
            text: root.controller && root.controller.output_folder !== "" ? root.controller.output_folder : "No output folder"
        }
    }

    RowLayout {
        spacing: 6
        Rectangle {
            objectName: "pressure_logging_lamp"
            implicitWidth: 14
            implicitHeight: 14
            radius: 7
            color: root.controller && root.controller.logging ? "#00c000" : ZVStyle.BUTTON_GRAY
        }
        Caption {
            objectName: "pressure_logging_status"
            Layout.preferredWidth: 420
            text: root.controller ? root.controller.logging_status : ""
            color: text.indexOf("Error: ") === 0 ? "#ff6060" : ZVStyle.WHITE
        }
        ZVButton {
            objectName: "pressure_stop_logging"
            implicitWidth: 120
            text: "Stop logging"
            enabled: root.controller ? root.controller.logging : false
            onClicked: root.controller.stop_logging()
        }
    }

    RowLayout {
        spacing: 4
        Caption { text: "Board"; Layout.preferredWidth: 60 }
        Value { text: "Temp" }
        Value { text: "Pressure" }
        Value { text: "Humidity" }
        Value { text: "F. Temp" }
        Value { text: "F. Pressure" }
        Value { text: "F. Humidity" }
    }
    Repeater {
        model: root.controller ? root.controller.climate_rows : []
        delegate: RowLayout {
            id: row
            required property QtObject modelData
            spacing: 4
            Caption { text: row.modelData.name; Layout.preferredWidth: 60 }
            GradientCell { label: row.modelData.temperature }
            GradientCell { label: row.modelData.pressure }
            GradientCell { label: row.modelData.humidity }
            Value { text: row.modelData.factory_temperature }
            Value { text: row.modelData.factory_pressure }
            Value { text: row.modelData.factory_humidity }
        }
    }
}
