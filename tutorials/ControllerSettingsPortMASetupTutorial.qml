// Tour step on the controller port selector.
import QtQuick

MASetupTutorialTemplate {
    step_number: 110
    text: "[b]Connection[/b]\n\nChoose the master arm's connection, then press Next."
    is_interactive: true
    has_next: true
    advance_on_touch: true
}
