// Tour step on the controller name field.
import QtQuick

MASetupTutorialTemplate {
    step_number: 100
    text: "[b]Name[/b]\n\nGive the master arm a name, then press Next."
    is_interactive: true
    has_next: true
    advance_on_touch: true
}
