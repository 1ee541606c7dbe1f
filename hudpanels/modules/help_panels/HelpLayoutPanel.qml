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
                objectName: "HelpLayoutSplitter"
                required property QtObject modelData
                required property int index
                width: root.width
                height: modelData.entry_height

                // The strip above every entry but the first.
                SplitterStripHelpPanel {
                    id: strip
                    visible: !entry.modelData.first
                    width: parent.width
                    height: visible ? 15 : 0
                    entry_height: entry.height
                    onDragged: (h) => root.controller.drag_strip(entry.index, h)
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
