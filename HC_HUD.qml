// The station's window. Its root holds the splash screen, the main frame and the 3D view, which
// start-up puts in and takes out.
import QtQuick
import QtQuick.Window
import zvstyle_v3

Window {
    id: window

    required property QtObject hc_app

    width: 1280
    height: 800
    color: ZVStyle.BACKGROUND_COLOUR
    onClosing: (close) => { close.accepted = !window.hc_app.request_window_close() }

    Item {
        id: root_widget
        objectName: "root_widget"
        anchors.fill: parent
        focus: true
        // Escape is a close request from the keyboard, which the station always refuses.
        Keys.onEscapePressed: (event) => { window.hc_app.request_keyboard_close(); event.accepted = true }
    }
}
