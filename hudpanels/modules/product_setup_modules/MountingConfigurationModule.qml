// Where and how the arm is mounted: position in millimetres, rotation in degrees.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Mounting"
    readonly property var captions: ["X (mm)", "Y (mm)", "Z (mm)", "Yaw (deg)", "Pitch (deg)", "Roll (deg)"]

    Repeater {
        id: fields
        model: 6
        delegate: ModuleField {
            required property int index
            objectName: "mounting_input_" + index
            caption: root.captions[index]
            value: root.ready ? root.controller.pose_texts[index] : ""
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "mounting_apply_btn"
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
            objectName: "mounting_edit_btn"
            Layout.fillWidth: true
            text: root.ready && root.controller.edit ? "Editing in 3D" : "Edit in 3D"
            text_color: root.ready && root.controller.edit ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.edit = !root.controller.edit
        }
    }
    Text {
        objectName: "mounting_feedback_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.feedback_str : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
