// Holds one HUD button; the main screen's HUD lists build on it.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    property alias hud_button: button

    orientation: "vertical"

    HUDButton {
        id: button
        Layout.alignment: Qt.AlignHCenter
    }
}
