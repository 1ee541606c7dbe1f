// The tool offset of a kinematics arm: position in millimetres, rotation in degrees, and its four
// stored offsets.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Tool Offset"
    readonly property var captions: ["X (mm)", "Y (mm)", "Z (mm)", "Roll (deg)", "Pitch (deg)", "Yaw (deg)"]

    Repeater {
        id: fields
        model: 6
        delegate: ModuleField {
            required property int index
            objectName: "offset_input_" + index
            caption: root.captions[index]
            value: root.ready ? root.controller.offset_texts[index] : ""
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "offset_apply_btn"
            Layout.fillWidth: true
            text: "Apply"
            onClicked: {
                const texts = []
                for (let i = 0; i < 6; ++i)
                    texts.push(fields.itemAt(i).field.text)
                root.controller.apply(texts)
            }
        }
        ZVButton {
            objectName: "offset_edit_btn"
            Layout.fillWidth: true
            text: root.ready && root.controller.edit ? "Editing in 3D" : "Edit in 3D"
            text_color: root.ready && root.controller.edit ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.edit = !root.controller.edit
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Preset" }
        TypeSpinner {
            objectName: "offset_preset_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.preset_names : []
            current_text: root.ready ? root.controller.selector_text : "-"
            onPressedChanged: if (pressed && root.ready) root.controller.refresh_preset_list()
            onChosen: (text) => root.controller.choose_preset(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        FlashingButton {
            objectName: "offset_load_btn"
            Layout.fillWidth: true
            text: "Load"
            enabled: root.ready && root.controller.selected_preset >= 0
            animation_running: root.ready && root.controller.load_flashing
            onClicked: root.controller.load_preset()
        }
        FlashingButton {
            objectName: "offset_save_btn"
            Layout.fillWidth: true
            text: "Save"
            enabled: root.ready && root.controller.selected_preset >= 0
            animation_running: root.ready && root.controller.save_flashing
            onClicked: root.controller.capture_preset()
        }
    }
}
