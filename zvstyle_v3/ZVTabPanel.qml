// A menu: a scrolling column of icon tabs on a panel. Widgets that are not tabs (such as a "New"
// button) go below the scrolling column.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVTabPanel {
    id: root

    property color background_color: ZVStyle.HR_NAVY_90
    property alias items_column: column

    implicitWidth: ZVStyle.TABBED_PANEL_WIDTH
    implicitHeight: Math.min(ZVStyle.MENU_PANEL_HEIGHT_SMALL, panel_column.implicitHeight + 2 * ZVStyle.PANEL_BORDER)
    scrolling_layout: view
    scrolling_layout_box: column
    content_item: panel_column

    Rectangle {
        anchors.fill: parent
        radius: ZVStyle.PANEL_RADIUS
        color: root.background_color
    }
    ColumnLayout {
        id: panel_column
        anchors.fill: parent
        anchors.margins: ZVStyle.PANEL_BORDER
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
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            Component.onCompleted: contentItem.boundsBehavior = Flickable.StopAtBounds

            ColumnLayout {
                id: column
                width: view.availableWidth
                spacing: ZVStyle.PANEL_SEPARATOR
            }
        }
    }
}
