// Tour step on the master-arm settings area.
import QtQuick

MASetupTutorialTemplate {
    step_number: 130
    text: "[b]Master arm settings[/b]\n\nPress here to see the master arm's settings."
    is_interactive: true
    has_next: false
    advance_on_touch: true
}
