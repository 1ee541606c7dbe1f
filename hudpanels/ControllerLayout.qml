// The controller menu of the settings menu.
import QtQuick

MenuLayout {
    objectName: "ControllerLayout"
    tabbed_panel.objectName: "controller_tabbed_panel"
    widget_layout.objectName: "controller_widget_layout"
}
