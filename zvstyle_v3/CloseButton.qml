// A cross that closes what it sits on: LIGHT_BLUE_GRAY, ORANGE while pressed or hovered.
import QtQuick
import QtQuick.Templates as T
import zvstyle_v3

T.AbstractButton {
    id: control

    property color background_color: ZVStyle.TRANSPARENT
    property color normal_color: ZVStyle.LIGHT_BLUE_GRAY
    property color pressed_color: ZVStyle.ORANGE
    property bool allow_color_change_on_state: true
    readonly property color cross_color: allow_color_change_on_state && (down || (hovered && enabled)) ? pressed_color : normal_color

    hoverEnabled: true
    implicitWidth: ZVStyle.ROUND_BUTTON_SIZE
    implicitHeight: ZVStyle.ROUND_BUTTON_SIZE

    background: Rectangle {
        color: control.background_color
        radius: width / 2
        Repeater {
            model: [45, -45]
            Rectangle {
                required property real modelData
                anchors.centerIn: parent
                width: parent.width * 0.7
                height: Math.max(2, ZVStyle.INDICATOR_BORDER_WIDTH)
                radius: height / 2
                rotation: modelData
                color: control.cross_color
            }
        }
    }
}
