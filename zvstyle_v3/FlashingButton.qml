// A push button that blinks between two colours to ask the operator for an action (such as saving).
import QtQuick
import zvstyle_v3

ZVButton {
    id: root

    property color animated_high_color: ZVStyle.ORANGE
    property color animated_low_color: ZVStyle.HR_NAVY_OPAQUE
    property color animated_color: animated_low_color
    property bool animation_running: false

    function start_animation() { animation_running = true; }
    function stop_animation() { animation_running = false; }

    background_color: animated_color
    onAnimation_runningChanged: if (!animation_running) animated_color = animated_low_color

    SequentialAnimation {
        running: root.animation_running
        loops: Animation.Infinite
        ColorAnimation { target: root; property: "animated_color"; to: root.animated_high_color; duration: 500 }
        ColorAnimation { target: root; property: "animated_color"; to: root.animated_low_color; duration: 500 }
        ColorAnimation { target: root; property: "animated_color"; to: root.animated_high_color; duration: 500 }
        ColorAnimation { target: root; property: "animated_color"; to: root.animated_low_color; duration: 500 }
    }
}
