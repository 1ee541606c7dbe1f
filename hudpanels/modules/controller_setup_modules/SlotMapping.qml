// One of the gamepad's four mapping slots: its mapping (italic while unsaved), the list to put
// another in, its selection button, and the check box that makes it current.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"

RowLayout {
    id: root
    property QtObject slot_row: null
    spacing: 6

    CheckBox {
        objectName: "current_box"
        enabled: root.slot_row !== null && root.slot_row.check_enabled
        checked: root.slot_row !== null && root.slot_row.is_current
        onClicked: {
            root.slot_row.make_current()
            checked = Qt.binding(() => root.slot_row !== null && root.slot_row.is_current)
        }
    }
    Text {
        Layout.preferredWidth: 160
        text: root.slot_row ? root.slot_row.mapping_name : ""
        font.italic: root.slot_row !== null && root.slot_row.unsaved
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        elide: Text.ElideRight
    }
    TypeSpinner {
        objectName: "slot_list"
        Layout.preferredWidth: 160
        model: root.slot_row ? root.slot_row.choices : []
        current_text: root.slot_row ? root.slot_row.mapping_name : ""
        onChosen: (text) => root.slot_row.choose(text)
    }
    ControlButton { learner: root.slot_row ? root.slot_row.learner : null }
    ZVButton {
        objectName: "edit_button"
        text: "Edit"
        enabled: root.slot_row !== null && root.slot_row.check_enabled
        onClicked: root.slot_row.edit()
    }
}
