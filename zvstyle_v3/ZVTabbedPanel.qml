// Text tabs: a row of captions above the selected page. Pages are ZVTabbedPanelItems.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVTabbedPanel {
    id: root

    property color background_color: ZVStyle.HR_NAVY_60

    tab_component: Component { ZVTab {} }
    tabs_layout: tab_row
    content_layout: content
    implicitWidth: Math.max(tab_row.implicitWidth, content.childrenRect.width + 2 * ZVStyle.PANEL_BORDER)
    implicitHeight: tab_row.implicitHeight + ZVStyle.PANEL_HEIGHT * 2

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: tab_row
            spacing: 0
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root.background_color

            Item {
                id: content
                anchors.fill: parent
                anchors.margins: ZVStyle.PANEL_BORDER
            }
        }
    }
}
