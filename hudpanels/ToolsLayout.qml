// The tools menu of the settings menu.
import QtQuick

MenuLayout {
    objectName: "ToolsLayout"
    tabbed_panel.objectName: "tools_tabbed_panel"
    widget_layout.objectName: "tools_widget_layout"
}
