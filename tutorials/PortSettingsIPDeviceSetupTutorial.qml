// Tour step on the IP text box.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 61
    text: "[b]IP address[/b]\n\nType the arm's IP address, then press Next."
    is_interactive: true
    has_next: true
}
