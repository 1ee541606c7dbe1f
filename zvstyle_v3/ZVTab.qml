// The caption of one page of a text-tab panel.
import QtQuick
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVTab {
    id: root

    readonly property bool selected: index === selected_index

    implicitHeight: ZVStyle.LINE_HEIGHT + 2 * ZVStyle.TEXT_BORDER_PADDING

    Rectangle {
        anchors.fill: parent
        anchors.rightMargin: root.is_last ? 0 : ZVStyle.BORDER_WIDTH
        color: root.colour.a > 0 ? root.colour : (root.selected ? ZVStyle.HR_LIGHT_NAVY : ZVStyle.HR_NAVY_OPAQUE)
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: ZVStyle.INDICATOR_BORDER_WIDTH
            color: root.selected ? ZVStyle.ORANGE : ZVStyle.TRANSPARENT
        }
    }
    Text {
        anchors.fill: parent
        anchors.margins: ZVStyle.TEXT_BORDER_PADDING
        text: root.text
        color: root.selected ? ZVStyle.WHITE : ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
