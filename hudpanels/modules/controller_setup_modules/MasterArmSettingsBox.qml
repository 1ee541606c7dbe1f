// The serial master arm's settings: rows a to g with their slave board, direction and live demand,
// the wrist type, buttons B and C, the saved mappings and the master arm's actions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"
import "../.." as Hud

ColumnLayout {
    id: root
    property QtObject controller: null
    readonly property bool ready: controller !== null
    spacing: ZVStyle.INTER_V_LINE_BORDER

    component Label: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Value: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Repeater {
        model: root.ready ? root.controller.rows : []
        RowLayout {
            id: row_item
            required property var modelData
            required property int index
            spacing: 8
            Label { text: modelData.label; Layout.preferredWidth: 16; font.bold: true }
            TypeSpinner {
                objectName: "letter_" + modelData.label
                Layout.preferredWidth: 90
                enabled: !root.controller.busy
                model: modelData.letters
                current_text: modelData.external_device_id_str
                onChosen: (text) => root.controller.set_device_letter(row_item.index, text)
            }
            ZVButton {
                objectName: "direction_" + modelData.label
                enabled: !root.controller.busy
                text: modelData.positive_direction ? "+" : "-"
                onClicked: root.controller.toggle_direction(row_item.index)
            }
            Value { text: modelData.mode_str; Layout.preferredWidth: 40 }
            ProgressBar {
                Layout.preferredWidth: 180
                from: -modelData.max_value
                to: modelData.max_value
                value: modelData.control_value
            }
            Value {
                Layout.preferredWidth: 160
                text: modelData.mode_str === "-" ? "" : Number(modelData.control_value).toFixed(1) + " " + modelData.postfix_str
            }
            TypeSpinner {
                visible: modelData.is_wrist
                objectName: "wrist_type"
                Layout.preferredWidth: 230
                enabled: !root.controller.busy
                model: ["ROTATE", "JOYSTICK_X_PROXY_ESTIMATOR"]
                current_text: modelData.device_type
                onChosen: (text) => root.controller.set_wrist_type(text)
            }
        }
    }
    RowLayout {
        spacing: 8
        Label { text: "Button B" }
        TypeSpinner {
            id: button_b
            objectName: "button_b"
            model: root.ready ? root.controller.button_function_names : []
            current_text: root.ready ? root.controller.button_b_function : ""
            onChosen: (text) => root.controller.set_button_functions(text, root.controller.button_c_function)
        }
        Label { text: "Button C" }
        TypeSpinner {
            objectName: "button_c"
            model: root.ready ? root.controller.button_function_names : []
            current_text: root.ready ? root.controller.button_c_function : ""
            onChosen: (text) => root.controller.set_button_functions(root.controller.button_b_function, text)
        }
        ZVButton { text: "Read"; onClicked: root.controller.refresh_button_functions() }
    }
    RowLayout {
        spacing: 8
        Label { text: "Mapping" }
        TypeSpinner {
            objectName: "mapping_list"
            Layout.preferredWidth: 160
            model: root.ready ? root.controller.mapping_names : []
            current_text: root.ready ? root.controller.mapping_list_text : ""
            onChosen: (text) => root.controller.choose_mapping(text)
        }
        TextField {
            id: save_name
            objectName: "save_name"
            Layout.preferredWidth: 160
            text: root.ready ? root.controller.save_name : ""
            color: ZVStyle.WHITE
            background: Rectangle { implicitHeight: ZVStyle.LINE_HEIGHT; color: ZVStyle.BUTTON_GRAY; radius: ZVStyle.BUTTON_RADIUS }
        }
        ZVButton { text: "Save"; onClicked: root.controller.save_mapping(save_name.text) }
        ZVButton { text: "Delete"; onClicked: root.controller.delete_mapping(root.controller.mapping_list_text) }
    }
    RowLayout {
        spacing: 8
        ZVButton {
            objectName: "autoconfigure_button"
            text: "Autoconfigure"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.autoconfigure()
            Hud.TutorialSteps { names: ["ControllerAutoconfigureMASetupTutorial"] }
        }
        ZVButton { text: "Refresh"; enabled: root.ready && !root.controller.busy; onClicked: root.controller.refresh() }
        ZVButton { text: "Change to HID"; enabled: root.ready && !root.controller.busy; onClicked: root.controller.change_to_hid() }
        ZVButton { text: "Firmware update"; onClicked: root.controller.firmware_update() }
        ZVButton { text: "Configuration upload"; onClicked: root.controller.config_upload() }
    }
    Text {
        text: root.ready ? (root.controller.error_text !== "" ? root.controller.error_text : root.controller.note.text) : ""
        visible: text !== ""
        color: ZVStyle.ORANGE
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 700
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
