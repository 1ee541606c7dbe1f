// The connections menu of the settings menu.
import QtQuick

MenuLayout {
    objectName: "ConnectionsLayout"
    tabbed_panel.objectName: "connections_tabbed_panel"
    widget_layout.objectName: "connections_widget_layout"
}
