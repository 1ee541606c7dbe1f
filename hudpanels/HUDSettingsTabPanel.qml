// The settings menu: ports, devices, controllers, tools and display.
import QtQuick

MenuListView {
    objectName: "HUDSettingsTabPanel"
}
