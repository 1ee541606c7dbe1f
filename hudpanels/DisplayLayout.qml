// The display menu of the settings menu.
import QtQuick

MenuLayout {
    objectName: "DisplayLayout"
    tabbed_panel.objectName: "display_tabbed_panel"
    widget_layout.objectName: "display_widget_layout"
}
