// Common part of the icon buttons: a press (or toggle) button drawn as an icon face.
import QtQuick
import QtQuick.Templates as T
import zvstyle_v3

T.AbstractButton {
    id: control

    property bool round: false
    property color background_color: ZVStyle.BUTTON_GRAY
    property alias normal_color: control.background_color
    property color pressed_color: ZVStyle.ORANGE
    property bool allow_color_change_on_state: true
    property url source
    property real image_rotation: 0

    text: "A"
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    implicitWidth: face.implicitWidth
    implicitHeight: face.implicitHeight

    background: IconFace {
        id: face
        round: control.round
        down: control.down || control.checked
        hovered: control.hovered && control.enabled
        background_color: control.background_color
        pressed_color: control.pressed_color
        allow_color_change_on_state: control.allow_color_change_on_state
        source: control.source
        image_rotation: control.image_rotation
        text: control.text
    }
}
