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
        Layout.fillHeight: true
        menu: root.controller
    }
}
