// Tour step on the ports menu item.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 3
    text: "[b]Ports[/b]\n\nPress Ports to see the station's connections."
    is_interactive: true
    has_next: false
    action: "open_ports"
}
