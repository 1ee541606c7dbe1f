import QtQuick
import QtQuick.Window

Window {
    id: root
    title: "HC_HUD"
    width: 1280
    height: 800
    visible: true
    color: "#0b1a2e"
}
