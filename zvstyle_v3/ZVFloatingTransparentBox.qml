// A panel the operator drags by any free part of it; it swallows every touch like a transparent
// box, and hides off screen while hidden is set.
import QtQuick
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVFloatingTransparentBox {
    id: root

    property alias orientation: layout.orientation
    property alias spacing: layout.spacing
    property real padding: 0
    property color background_color: ZVStyle.TRANSPARENT
    property real radius: 0
    default property alias content: layout.data

    content_item: layout
    implicitWidth: layout.implicitWidth + 2 * padding
    implicitHeight: layout.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        color: root.background_color
        radius: root.radius
    }
    BoxLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
