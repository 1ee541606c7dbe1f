// The help tab's stack of entries: the hover-help area first, then the prompts and notices, each
// below a strip that is dragged to share height with the entry above.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null

    onHeightChanged: if (controller && height > 0) controller.stack_height = Math.floor(height)
    onControllerChanged: if (controller && height > 0) controller.stack_height = Math.floor(height)

    Column {
        anchors.fill: parent
        Repeater {
            model: root.controller ? root.controller.entries : []
            delegate: Item {
                id: entry
                required property QtObject modelData
                required property int index
                width: root.width
                height: modelData.entry_height

                // The strip above every entry but the first.
                Rectangle {
                    id: strip
                    objectName: "help_splitter_strip"
                    visible: !entry.modelData.first
                    width: parent.width
                    height: visible ? 15 : 0
                    color: ZVStyle.HR_NAVY_60
                    Rectangle {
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
                        onPressed: (mouse) => { start_y = mapToItem(root, 0, mouse.y).y; start_height = entry.height }
                        onPositionChanged: (mouse) => {
                            const y = mapToItem(root, 0, mouse.y).y
                            root.controller.drag_strip(entry.index, Math.round(start_height - (y - start_y)))
                        }
                    }
                }
                Loader {
                    y: strip.height
                    width: parent.width
                    height: parent.height - strip.height
                    clip: true
                    source: entry.modelData.layout !== "" ? Qt.resolvedUrl("../../../" + entry.modelData.layout) : ""
                    onLoaded: item.controller = entry.modelData.controller
                }
            }
        }
    }
}
