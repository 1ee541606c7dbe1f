// Shows its content at the content's own size up to max_width x max_height; content larger than
// that scrolls, with the wheel anywhere over it and with its scroll bars. The content itself is
// never dragged by the pointer, so the sliders, switches and fields in it keep their own drags,
// and the area takes no press of its own: where it shows no content, presses go to what is behind.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Item {
    id: root

    default property alias content: flick.flickableData
    property real max_width: Number.POSITIVE_INFINITY
    property real max_height: Number.POSITIVE_INFINITY
    property alias flickable: flick
    readonly property real content_width: flick.contentItem.childrenRect.width
    readonly property real content_height: flick.contentItem.childrenRect.height
    readonly property real bar_width: Math.max(3 * ZVStyle.SCROLLVIEW_BAR_WIDTH, 8)
    readonly property bool scrolls_vertically: content_height > max_height
    readonly property bool scrolls_horizontally: content_width + (scrolls_vertically ? bar_width : 0) > max_width

    // Scrolls so that the content's bottom edge shows.
    function scroll_to_bottom() { flick.contentY = Math.max(0, flick.contentHeight - flick.height) }

    implicitWidth: Math.max(0, Math.min(content_width + (scrolls_vertically ? bar_width : 0), max_width))
    implicitHeight: Math.max(0, Math.min(content_height + (scrolls_horizontally ? bar_width : 0), max_height))
    width: implicitWidth
    height: implicitHeight

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.rightMargin: root.scrolls_vertically ? root.bar_width : 0
        anchors.bottomMargin: root.scrolls_horizontally ? root.bar_width : 0
        clip: root.scrolls_vertically || root.scrolls_horizontally
        interactive: false
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: root.content_width
        contentHeight: root.content_height
        // The content shrinks back (a panel collapsed): no scroll past its end is kept.
        onContentHeightChanged: contentY = Math.max(0, Math.min(contentY, contentHeight - height))
        onContentWidthChanged: contentX = Math.max(0, Math.min(contentX, contentWidth - width))

        ScrollBar.vertical: ScrollBar {
            objectName: "vertical_bar"
            parent: root
            x: root.width - width
            y: 0
            width: root.bar_width
            height: flick.height
            policy: root.scrolls_vertically ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            objectName: "horizontal_bar"
            parent: root
            x: 0
            y: root.height - height
            width: flick.width
            height: root.bar_width
            policy: root.scrolls_horizontally ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
    }
    // Over the content: takes every wheel turn before the panels in it (which swallow them, and
    // whose spinners and sliders a turn meant for the page must not change), never a press.
    MouseArea {
        z: 1
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            const step = ZVStyle.LINE_HEIGHT * 2
            const dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * step
            const dx = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x / 120 * step
            flick.contentY = Math.max(0, Math.min(flick.contentY - dy, flick.contentHeight - flick.height))
            flick.contentX = Math.max(0, Math.min(flick.contentX - dx, flick.contentWidth - flick.width))
            // Content that fits gets its turns as it would without the area.
            wheel.accepted = root.scrolls_vertically || root.scrolls_horizontally
        }
    }
}
