// The expanded part every hand-controller card shares: the three gain rows and the mapping editor
// with its twelve rows. Cards add their own parts below (extras).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"

ColumnLayout {
    id: root
    property QtObject part: null
    readonly property QtObject editor: part ? part.edit_mapping : null
    default property alias extras: extra_area.data
    spacing: ZVStyle.INTER_V_LINE_BORDER

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component GainField: TextField {
        property int element: 0
        property var shown: []
        Layout.preferredWidth: 70
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        color: ZVStyle.WHITE
        text: shown.length > element ? Number(shown[element]).toString() : ""
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
    }

    GridLayout {
        columns: 5
        columnSpacing: 6
        Caption { text: "" }
        Caption { text: "Deadband %" }
        Caption { text: "Exponent" }
        Caption { text: "Unused" }
        Caption { text: "Scale %" }
        Caption { text: "Joint velocity" }
        Repeater {
            model: 4
            GainField {
                objectName: "vel_gain_" + index
                element: index
                shown: root.part ? root.part.velocity_gains : []
                onEditingFinished: root.part.apply_vel_gain(index, text)
            }
        }
        Caption { text: "Translate" }
        Repeater {
            model: 4
            GainField {
                objectName: "trans_gain_" + index
                element: index
                shown: root.part ? root.part.km_translate_gains : []
                onEditingFinished: root.part.apply_trans_gain(index, text)
            }
        }
        Caption { text: "Rotate" }
        Repeater {
            model: 4
            GainField {
                objectName: "rot_gain_" + index
                element: index
                shown: root.part ? root.part.km_rotate_gains : []
                onEditingFinished: root.part.apply_rot_gain(index, text)
            }
        }
    }

    RowLayout {
        spacing: 6
        Caption { text: "Mapping" }
        TypeSpinner {
            objectName: "mapping_list"
            Layout.preferredWidth: 180
            model: root.editor ? root.editor.mapping_names : []
            current_text: root.editor ? root.editor.shown_name : "-"
            onChosen: (text) => root.editor.choose_mapping(text)
        }
        TextField {
            objectName: "name_field"
            Layout.preferredWidth: 180
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            color: ZVStyle.WHITE
            text: root.editor ? root.editor.name_text : ""
            onTextEdited: root.editor.edit_name(text)
            background: Rectangle {
                implicitHeight: ZVStyle.LINE_HEIGHT
                color: ZVStyle.BUTTON_GRAY
                border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                radius: ZVStyle.BUTTON_RADIUS
            }
        }
        FlashingButton {
            objectName: "save_button"
            text: root.editor ? root.editor.save_text : "Save"
            enabled: root.editor !== null && root.editor.save_enabled
            animation_running: root.editor !== null && root.editor.unsaved
            onClicked: root.editor.save()
        }
        ZVButton {
            objectName: "delete_button"
            text: "Delete"
            enabled: root.editor !== null && root.editor.delete_enabled
            onClicked: root.editor.delete_mapping()
        }
    }

    Repeater {
        model: root.editor ? root.editor.rows : []
        MappingLayout { row: modelData }
    }

    ColumnLayout { id: extra_area; spacing: ZVStyle.INTER_V_LINE_BORDER }
}
