// Tour step on the product setup port selector.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 110
    text: "[b]Connection[/b]\n\nChoose the connection you made, then press Next."
    is_interactive: true
    has_next: true
}
