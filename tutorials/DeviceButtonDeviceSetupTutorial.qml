// Tour step on the devices menu item.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 70
    text: "[b]Devices[/b]\n\nPress Devices to see the arms the station knows."
    is_interactive: true
    has_next: false
    action: "open_devices"
}
