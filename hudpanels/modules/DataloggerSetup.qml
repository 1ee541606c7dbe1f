// The Tools menu's data-logger card: products to log, all packets or ten chosen ones with their
// switches, folder, file name, frequency and the logger's switch, with the logger's errors below.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null
    readonly property bool loaded: ready && controller.initialised

    objectName: "DataloggerSetup"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 2.4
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
        color: enabled ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: "Datalogger"
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
        }
        Caption { text: "Logger"; Layout.preferredWidth: -1 }
        Switch {
            objectName: "enable_switch"
            enabled: root.loaded
            checked: root.ready && root.controller.logger_enabled
            onToggled: {
                root.controller.toggle_logger(checked)
                checked = Qt.binding(() => root.ready && root.controller.logger_enabled)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Products" }
        TypeSpinner {
            objectName: "products_spinner"
            Layout.fillWidth: true
            enabled: root.loaded
            model: root.ready ? root.controller.product_choices : []
            current_text: root.ready ? root.controller.product_choice : ""
            onPressedChanged: if (pressed && root.ready) root.controller.refresh_product_choices()
            onChosen: (text) => root.controller.choose_product(text)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Packets" }
        ZVButton {
            objectName: "log_all_btn"
            Layout.fillWidth: true
            enabled: root.loaded
            text: "All packets"
            text_color: root.ready && root.controller.log_all ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.set_log_all(true)
        }
        ZVButton {
            objectName: "log_selected_btn"
            Layout.fillWidth: true
            enabled: root.loaded
            text: "Selected packets"
            text_color: root.ready && !root.controller.log_all ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.set_log_all(false)
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: ZVStyle.INTER_V_LINE_BORDER
        rowSpacing: 2
        enabled: root.loaded && !root.controller.log_all
        opacity: enabled ? 1 : 0.5
        Repeater {
            model: root.ready ? root.controller.packet_slots : []
            delegate: RowLayout {
                id: slot_row
                required property QtObject modelData
                Layout.fillWidth: true
                TypeSpinner {
                    objectName: "packet_slot_" + slot_row.modelData.index
                    Layout.fillWidth: true
                    model: root.ready ? root.controller.packet_names : []
                    current_text: slot_row.modelData.packet
                    onChosen: (text) => slot_row.modelData.choose(text)
                }
                Switch {
                    objectName: "packet_switch_" + slot_row.modelData.index
                    checked: slot_row.modelData.enabled
                    onToggled: {
                        slot_row.modelData.set_switch(checked)
                        checked = Qt.binding(() => slot_row.modelData.enabled)
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Folder" }
        Text {
            objectName: "folder_label"
            Layout.fillWidth: true
            text: root.ready ? root.controller.folder_text : ""
            elide: Text.ElideLeft
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        ZVButton {
            objectName: "folder_btn"
            enabled: root.loaded && !root.controller.logger_enabled
            text: "Choose..."
            onClicked: root.controller.choose_folder()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "File name" }
        Field {
            objectName: "file_name_input"
            enabled: root.loaded && !root.controller.logger_enabled
            text: root.ready ? root.controller.file_name : ""
            onTextEdited: {
                root.controller.set_file_name(text)
                if (text !== root.controller.file_name) text = root.controller.file_name
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Frequency" }
        Field {
            objectName: "frequency_input"
            enabled: root.loaded
            inputMethodHints: Qt.ImhDigitsOnly
            text: root.ready ? root.controller.frequency : ""
            onEditingFinished: {
                root.controller.set_frequency(text)
                text = Qt.binding(() => root.ready ? root.controller.frequency : "")
            }
        }
        Caption { text: "Hz (max. 5)"; Layout.preferredWidth: -1 }
    }

    Text {
        objectName: "status_label"
        Layout.fillWidth: true
        text: root.ready ? root.controller.status_text : ""
        elide: Text.ElideMiddle
        color: root.ready && root.controller.status_fault ? ZVStyle.WARNING_RED : ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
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
}
