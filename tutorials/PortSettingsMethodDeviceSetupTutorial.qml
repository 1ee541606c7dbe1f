// Tour step on the connection method selector. A network method needs an address and a port:
// the connection's panel calls method_changed, and for UDP or TCP two more steps (61 and 62) are
// put on its IP and port boxes, so they come before every later step; they go again once the
// port step is done.
import QtQuick

DeviceSetupTutorialTemplate {
    id: step

    // The connection panel's IP and port boxes, set by that panel.
    property Item ip_box: null
    property Item port_box: null
    property var hints: []

    step_number: 7
    text: "[b]Connection method[/b]\n\nChoose how the arm is connected: a serial port, or UDP or TCP over the network. Then press Next."
    is_interactive: true
    has_next: true

    function remove_hints() {
        for (const hint of hints)
            if (hint)
                hint.destroy()
        hints = []
    }
    function method_changed(method) {
        remove_hints()
        if ((method !== "UDP" && method !== "TCP") || ip_box === null || port_box === null)
            return
        const ip = Qt.createComponent("PortSettingsIPDeviceSetupTutorial.qml").createObject(ip_box)
        const port = Qt.createComponent("PortSettingsIPPortDeviceSetupTutorial.qml").createObject(port_box)
        hints = [ip, port]
        port.shown_changed.connect(() => { if (!port.shown) step.remove_hints() })
    }
    Component.onDestruction: remove_hints()
}
