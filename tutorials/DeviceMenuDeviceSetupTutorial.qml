// Tour step on the devices New button.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 80
    text: "[b]New device[/b]\n\nPress New to add an arm."
    is_interactive: true
    has_next: false
    action: "add_device"
    attach_step: "OpenDeviceDeviceSetupTutorial"
    attach_list: "device"
}
