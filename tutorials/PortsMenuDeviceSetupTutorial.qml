// Tour step on the ports New button.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 4
    text: "[b]New connection[/b]\n\nPress New to add a connection."
    is_interactive: true
    has_next: false
    action: "add_port"
    attach_step: "OpenPortDeviceSetupTutorial"
    attach_list: "port"
}
