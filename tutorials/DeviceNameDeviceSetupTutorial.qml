// Tour step on the product setup name field.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 100
    text: "[b]Name[/b]\n\nGive the arm a name, then press Next."
    is_interactive: true
    has_next: true
}
