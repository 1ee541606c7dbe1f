// A panel that swallows every touch landing on it (see the C++ base); its children are laid
// out in one row or column.
import QtQuick
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVTransparentBox {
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
