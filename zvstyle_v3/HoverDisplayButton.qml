// A push button with a tooltip: while the pointer is over it (and it is enabled), expanded_text
// shows just beside the pointer.
import QtQuick
import zvstyle_v3

ZVButton {
    id: root

    property string expanded_text
    readonly property PopOutLabel pop_out: PopOutLabel {
        owner: root
        text: root.expanded_text
        fit_text: true
        shown: root.enabled && root.hovered && root.expanded_text !== ""
        anchor_point: Qt.point(pointer.point.position.x + 1, pointer.point.position.y + 1)
    }

    HoverHandler {
        id: pointer
    }
}
