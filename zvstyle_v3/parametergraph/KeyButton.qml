// A label that behaves as a button: orange while pressed, white otherwise. The owner's layout
// fills the press hooks.
import QtQuick
import zvstyle_v3

Rectangle {
    id: root

    property string text
    property color normal_color: ZVStyle.WHITE
    property color pressed_color: ZVStyle.ORANGE
    property color background_color: normal_color
    property color text_color: ZVStyle.BLACK
    property bool button_on: true
    signal pressed_hook()
    signal released_hook()

    implicitWidth: Math.max(label.implicitWidth + 8, ZVStyle.SMALL_LINE_HEIGHT)
    implicitHeight: ZVStyle.SMALL_LINE_HEIGHT
    radius: 3
    color: mouse.pressed ? pressed_color : background_color
    opacity: button_on ? 1.0 : 0.4

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        color: root.text_color
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onPressed: root.pressed_hook()
        onReleased: root.released_hook()
    }
}
