// The key of one device's line: its name in the line's colour (press to hide or show the line),
// the last value and the unit.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root

    property QtObject key: null

    spacing: 4
    opacity: key !== null && key.key_enabled ? 1.0 : 0.5

    KeyButton {
        objectName: "key_button"
        text: root.key !== null ? root.key.display_name : ""
        normal_color: root.key !== null ? root.key.axis_color : ZVStyle.WHITE
        text_color: ZVStyle.WHITE
        button_on: root.key !== null && root.key.key_enabled
        onReleased_hook: if (root.key !== null) root.key.toggle_key_enabled()
    }
    Text {
        objectName: "key_value"
        text: root.key !== null ? root.key.display_value + " " + root.key.display_units : ""
        textFormat: Text.PlainText
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
        Layout.minimumWidth: 70
    }
}
