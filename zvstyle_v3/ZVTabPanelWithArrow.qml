// A menu whose down item is pointed at by an arrow on the panel's edge, towards its panel. The
// list scrolls only by dragging its content.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVTabPanelWithArrow {
    id: root

    property color background_color: ZVStyle.HR_NAVY_90
    property alias sliding_arrow: arrow
    property alias items_column: column

    implicitWidth: ZVStyle.TABBED_PANEL_WITH_ARROW_WIDTH
    implicitHeight: Math.min(ZVStyle.MENU_PANEL_HEIGHT_SMALL, panel_column.implicitHeight + 2 * ZVStyle.PANEL_BORDER)
    scrolling_layout: view
    scrolling_layout_box: column
    content_item: panel_column

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.rightMargin: ZVStyle.TRIANGLE_HEIGHT
        radius: ZVStyle.PANEL_RADIUS
        color: root.background_color
    }
    ColumnLayout {
        id: panel_column
        anchors.fill: body
        anchors.margins: ZVStyle.PANEL_BORDER
        anchors.rightMargin: ZVStyle.PANEL_BORDER + Math.floor(ZVStyle.SCROLLVIEW_BAR_PADDING / 2)
        spacing: ZVStyle.PANEL_SEPARATOR

        ScrollView {
            id: view
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: column.implicitHeight
            clip: true
            contentWidth: availableWidth
            contentHeight: column.implicitHeight
            ScrollBar.vertical.width: ZVStyle.SCROLLVIEW_BAR_WIDTH
            ScrollBar.vertical.interactive: false
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            Component.onCompleted: contentItem.boundsBehavior = Flickable.StopAtBounds

            ColumnLayout {
                id: column
                width: view.availableWidth
                spacing: ZVStyle.PANEL_SEPARATOR
            }
        }
    }
    Item {
        id: arrow
        readonly property Item target: root.current_item
        // Follows the down item, also while the list scrolls.
        readonly property real target_centre: {
            const scrolled = view.contentItem.contentY + (target ? target.y : 0);
            return target ? target.mapToItem(root, 0, target.height / 2).y + 0 * scrolled : 0;
        }
        visible: target !== null && target_centre >= body.y && target_centre <= body.y + body.height
        x: body.width
        y: target_centre - height / 2
        width: ZVStyle.TRIANGLE_HEIGHT
        height: 2 * ZVStyle.TRIANGLE_WIDTH
        clip: true

        // A square on its corner, half of it showing: a triangle pointing at the panel.
        Rectangle {
            width: arrow.height / Math.SQRT2
            height: width
            x: -width / 2
            anchors.verticalCenter: parent.verticalCenter
            rotation: 45
            color: root.background_color
            antialiasing: true
        }
    }
}
