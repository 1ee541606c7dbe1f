// Tour step on the product-line selector.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 120
    text: "[b]Product line[/b]\n\nChoose the arm's product line, then press Next."
    is_interactive: true
    has_next: true
}
