// The devices menu of the settings menu.
import QtQuick

MenuLayout {
    objectName: "DevicesLayout"
    tabbed_panel.objectName: "devices_tabbed_panel"
    widget_layout.objectName: "devices_widget_layout"
}
