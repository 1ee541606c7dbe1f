// Tour step on the autoconfigure control.
import QtQuick

MASetupTutorialTemplate {
    step_number: 140
    text: "[b]Autoconfigure[/b]\n\nPress Autoconfigure: the station reads the master arm and sets it up."
    is_interactive: true
    has_next: false
    advance_on_touch: true
}
