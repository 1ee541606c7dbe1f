// The USB HID master arm's settings: seven bars (slave board and sign of each channel), upload,
// the saved mappings and the axis-B choice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"

ColumnLayout {
    id: root
    property QtObject controller: null
    readonly property bool ready: controller !== null
    spacing: ZVStyle.INTER_V_LINE_BORDER
    enabled: ready && controller.box_enabled

    component Label: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Repeater {
        model: root.ready ? root.controller.bars : []
        RowLayout {
            id: bar
            required property var modelData
            required property int index
            spacing: 8
            Label { text: "Axis " + modelData.mapping_number; Layout.preferredWidth: 60 }
            Label { text: modelData.current_text; Layout.preferredWidth: 60; color: ZVStyle.WHITE }
            TypeSpinner {
                objectName: "bar_" + modelData.mapping_number
                Layout.preferredWidth: 110
                model: modelData.choices
                current_text: modelData.chosen_text
                onChosen: (text) => root.controller.choose(bar.index, text)
            }
            ZVButton {
                objectName: "sign_" + modelData.mapping_number
                text: modelData.sign_text
                onClicked: root.controller.toggle_sign(bar.index)
            }
        }
    }
    RowLayout {
        spacing: 8
        FlashingButton {
            objectName: "upload_button"
            text: "Upload"
            animation_running: root.ready && root.controller.upload_blinking
            onClicked: root.controller.upload()
        }
        Label { text: "Mapping" }
        TypeSpinner {
            objectName: "mapping_list"
            Layout.preferredWidth: 150
            model: root.ready ? root.controller.mapping_names : []
            current_text: root.ready ? root.controller.mapping_list_text : ""
            onChosen: (text) => root.controller.choose_mapping(text)
        }
        TextField {
            objectName: "name_field"
            Layout.preferredWidth: 150
            text: root.ready ? root.controller.name_text : ""
            color: ZVStyle.WHITE
            onTextEdited: root.controller.set_name_text(text)
            background: Rectangle { implicitHeight: ZVStyle.LINE_HEIGHT; color: ZVStyle.BUTTON_GRAY; radius: ZVStyle.BUTTON_RADIUS }
        }
        FlashingButton {
            objectName: "save_button"
            text: "Save"
            animation_running: root.ready && root.controller.save_blinking
            onClicked: root.controller.save_mapping()
        }
        ZVButton { text: "Delete"; onClicked: root.controller.delete_mapping(root.controller.mapping_list_text) }
    }
    RowLayout {
        spacing: 8
        CheckBox {
            objectName: "axis_b_rotate"
            checked: root.ready && root.controller.axis_b_rotate
            onClicked: { root.controller.set_axis_b_rotate(true); checked = Qt.binding(() => root.ready && root.controller.axis_b_rotate) }
        }
        Label { text: "Axis B turns the wrist" }
        CheckBox {
            objectName: "axis_b_joystick"
            checked: root.ready && !root.controller.axis_b_rotate
            onClicked: { root.controller.set_axis_b_rotate(false); checked = Qt.binding(() => root.ready && !root.controller.axis_b_rotate) }
        }
        Label { text: "Axis B is a joystick" }
    }
    HIDMasterArmAxis7IsSetNonePopup {
        objectName: "axis7_warning"
        visible: root.ready && root.controller.axis7_warning_open
        onAnswered: (upload) => root.controller.confirm_axis7(upload)
    }
    Text {
        text: root.ready ? (root.controller.error_text !== "" ? root.controller.error_text : root.controller.note.text) : ""
        visible: text !== ""
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
