// The strip above a help entry: dragged, it shares height with the entry above.
import QtQuick
import zvstyle_v3

Rectangle {
    id: root

    // Told the height the entry below the strip would have after a drag.
    signal dragged(real height)
    property real entry_height: 0

    objectName: "help_splitter_strip"
    height: 15
    color: ZVStyle.HR_NAVY_60

    // The grip.
    Rectangle {
        objectName: "MySplitterStrip"
        anchors.centerIn: parent
        width: parent.width / 4
        height: 3
        radius: 1.5
        color: ZVStyle.LIGHT_GRAY
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeVerCursor
        property real start_y: 0
        property real start_height: 0
        onPressed: (mouse) => { start_y = mapToItem(null, 0, mouse.y).y; start_height = root.entry_height }
        onPositionChanged: (mouse) => root.dragged(Math.round(start_height - (mapToItem(null, 0, mouse.y).y - start_y)))
    }
}
