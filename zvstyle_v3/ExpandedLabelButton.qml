// A push button whose shortened caption pops out in full above it while the pointer is over it
// (always, with use_expanded_texture_width, sized to the text).
import QtQuick
import zvstyle_v3

ZVButton {
    id: root

    property string expanded_text: text
    property bool expanded_use_multiline: false
    property bool use_expanded_texture_width: false
    readonly property PopOutLabel pop_out: PopOutLabel {
        owner: root
        text: root.expanded_text
        multiline: root.expanded_use_multiline
        fit_text: root.use_expanded_texture_width
        shown: root.hovered && root.expanded_text !== ""
               && (root.use_expanded_texture_width || root.contentItem.truncated)
    }
}
