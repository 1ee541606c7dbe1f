// Tour step on the connection name field.
import QtQuick

MASetupTutorialTemplate {
    step_number: 6
    text: "[b]Name[/b]\n\nGive the connection a name, then press Next."
    is_interactive: true
    has_next: true
}
