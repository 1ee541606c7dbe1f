// A label that shows its full text (expanded_text) above itself while the pointer is over it
// and its own text is shortened.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Label {
    id: root

    property string expanded_text: text
    property bool expanded_use_multiline: false
    readonly property bool hovered: hover.hovered
    readonly property PopOutLabel pop_out: PopOutLabel {
        owner: root
        text: root.expanded_text
        multiline: root.expanded_use_multiline
        shown: root.hovered && root.truncated && root.expanded_text !== ""
    }

    elide: Text.ElideRight
    color: ZVStyle.FONT_COLOR_LABEL
    font.family: ZVStyle.DEFAULT_FONT
    font.pixelSize: ZVStyle.FONT_SIZE_P

    HoverHandler {
        id: hover
    }
}
