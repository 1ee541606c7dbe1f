// Tour step on the port text box.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 62
    text: "[b]Port[/b]\n\nType the arm's network port, then press Next."
    is_interactive: true
    has_next: true
}
