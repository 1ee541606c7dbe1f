// The factory tools menu; its panels appear beside it. The list is never taller than the space it
// is given.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root

    property QtObject controller: null
    property real available_height: 600

    objectName: "HUDFactoryTabPanel"
    spacing: 6
    MenuListView {
        id: list
        Layout.alignment: Qt.AlignTop
        max_height: root.available_height - 2 * ZVStyle.PANEL_BORDER
        menu: root.controller
    }
    MenuPanelArea {
        Layout.alignment: Qt.AlignTop
        menu: root.controller
        max_height: root.available_height
    }
}
