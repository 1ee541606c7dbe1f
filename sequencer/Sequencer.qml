// The sequencer: the product, the sequence workbook, the run time, the start button, one row per
// device channel (its kind and the values and durations of the current and next two steps),
// what went wrong, and the joints' read-back positions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "Sequencer"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 2.2
    implicitWidth: width

    onControllerChanged: if (controller) controller.choose_first_product()

    component Caption: Text {
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        elide: Text.ElideRight
    }

    Text {
        text: "Sequencer"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Product" }
        ComboBox {
            id: product_selector
            objectName: "product_selector"
            Layout.fillWidth: true
            model: root.ready ? root.controller.product_names : []
            currentIndex: root.ready ? root.controller.product_names.indexOf(root.controller.product_name) : -1
            onPressedChanged: if (pressed && root.ready) root.controller.get_product_list()
            onActivated: (index) => root.controller.set_product_from_name(textAt(index))
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        ZVButton {
            objectName: "choose_file"
            Layout.fillWidth: true
            text: root.ready ? root.controller.file_name : ""
            onClicked: root.controller.choose_file()
        }
        ZVButton { objectName: "create_new_file"; text: "New"; onClicked: root.controller.create_new_file() }
        ZVButton {
            objectName: "rename_file"; text: "Rename"
            enabled: root.ready && root.controller.file_path !== ""
            onClicked: root.controller.rename_file()
        }
        ZVButton {
            objectName: "open_file"; text: "Edit"
            enabled: root.ready && root.controller.file_path !== ""
            onClicked: root.controller.open_file()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Run time [s]" }
        TextField {
            id: run_time
            objectName: "run_time"
            Layout.preferredWidth: 90
            text: root.ready ? root.controller.run_time_text : "0"
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: {
                if (root.ready && !root.controller.set_run_time_text(text))
                    text = root.controller.run_time_text
            }
        }
        Caption { text: "Elapsed " + (root.ready ? root.controller.elapsed_time.toFixed(1) : "0.0") + " s" }
        Item { Layout.fillWidth: true }
        ZVButton {
            objectName: "start_button"
            checkable: true
            checked: root.ready && root.controller.running
            text: checked ? "Stop" : "Start"
            onClicked: root.controller.running = !root.controller.running
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 4
        columnSpacing: ZVStyle.INTER_V_LINE_BORDER
        rowSpacing: 2
        Caption { text: "Device" }
        Caption { text: "Kind" }
        Caption { text: "Values" }
        Caption { text: "Durations [s]" }
        Repeater {
            model: root.ready ? root.controller.device_rows : []
            delegate: Caption {
                required property QtObject modelData
                required property int index
                Layout.row: 1 + index
                Layout.column: 0
                visible: modelData.enabled
                color: ZVStyle.WHITE
                text: modelData.title + " " + modelData.device_id_str
            }
        }
        Repeater {
            model: root.ready ? root.controller.device_rows : []
            delegate: Caption {
                required property QtObject modelData
                required property int index
                Layout.row: 1 + index
                Layout.column: 1
                visible: modelData.enabled
                text: modelData.param_txt
            }
        }
        Repeater {
            model: root.ready ? root.controller.device_rows : []
            delegate: Caption {
                required property QtObject modelData
                required property int index
                Layout.row: 1 + index
                Layout.column: 2
                Layout.fillWidth: true
                visible: modelData.enabled
                text: modelData.value_txt
            }
        }
        Repeater {
            model: root.ready ? root.controller.device_rows : []
            delegate: Caption {
                required property QtObject modelData
                required property int index
                Layout.row: 1 + index
                Layout.column: 3
                visible: modelData.enabled
                text: modelData.dt_txt
            }
        }
    }
    Text {
        objectName: "message"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.message : ""
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton { objectName: "get_position"; text: "Get Positions"; onClicked: root.controller.get_position() }
        ZVButton { objectName: "clear_text"; text: "Clear"; onClicked: root.controller.clear_text() }
    }
    Text {
        objectName: "print_positions"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.print_positions : ""
        color: ZVStyle.WHITE
        font.family: "monospace"
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
