// A push button with an LED mark: led_status "off", "on", or anything containing "flash" (a
// double blink, then a pause).
import QtQuick
import zvstyle_v3

ZVButton {
    id: root

    property real led_width: ZVStyle.scaled(15)
    property real led_height: ZVStyle.scaled(20)
    property color led_on_color: ZVStyle.ORANGE
    property color led_off_color: ZVStyle.WHITE
    property color led_color: led_off_color
    property string led_status: "off"

    function show_status() {
        blink.stop();
        if (led_status.indexOf("flash") >= 0)
            blink.start();
        else
            led_color = led_status === "on" ? led_on_color : led_off_color;
    }

    leftPadding: led_width + 3 * ZVStyle.TEXT_BORDER_PADDING
    onLed_statusChanged: show_status()
    onLed_on_colorChanged: show_status()
    onLed_off_colorChanged: show_status()

    Rectangle {
        x: 2 * ZVStyle.TEXT_BORDER_PADDING
        anchors.verticalCenter: parent.verticalCenter
        width: root.led_width
        height: Math.min(root.led_height, root.height - 2 * ZVStyle.TEXT_BORDER_PADDING)
        radius: ZVStyle.scaled(3)
        color: root.led_color
        border.color: ZVStyle.BLUE_BLACK
        border.width: ZVStyle.BORDER_WIDTH
    }

    SequentialAnimation {
        id: blink
        loops: Animation.Infinite
        PropertyAction { target: root; property: "led_color"; value: root.led_on_color }
        PauseAnimation { duration: 150 }
        PropertyAction { target: root; property: "led_color"; value: root.led_off_color }
        PauseAnimation { duration: 150 }
        PropertyAction { target: root; property: "led_color"; value: root.led_on_color }
        PauseAnimation { duration: 150 }
        PropertyAction { target: root; property: "led_color"; value: root.led_off_color }
        PauseAnimation { duration: 1150 }
    }
}
