// One settings menu: its tab list and, beside it, its own panel area.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root

    property QtObject controller: null
    property alias tabbed_panel: list
    property alias widget_layout: area

    spacing: 6
    MenuListView {
        id: list
        Layout.alignment: Qt.AlignTop
        menu: root.controller
        max_height: root.height > 0 ? root.height : 4 * ZVStyle.MENU_PANEL_HEIGHT_SMALL
    }
    MenuPanelArea {
        id: area
        Layout.alignment: Qt.AlignTop
        menu: root.controller
        // The room beside the list: set by whoever gives the menu its size.
        max_width: root.width > 0 ? Math.max(0, root.width - list.width - 2 * root.spacing) : Number.POSITIVE_INFINITY
        max_height: root.height > 0 ? root.height : Number.POSITIVE_INFINITY
    }
    // The room left over stays to the right: the panels stand next to their list.
    Item { Layout.fillWidth: true }
}
