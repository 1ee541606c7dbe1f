// One settings menu: its tab list and, beside it, its own panel area.
import QtQuick
import QtQuick.Layouts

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
    }
    MenuPanelArea {
        id: area
        Layout.alignment: Qt.AlignTop
        Layout.fillHeight: true
        menu: root.controller
    }
}
