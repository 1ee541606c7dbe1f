// Tour step on the product-type selector.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 130
    text: "[b]Arm type[/b]\n\nChoose the arm's type, then press Next."
    is_interactive: true
    has_next: true
}
