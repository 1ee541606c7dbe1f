// Tour step on the connection method selector.
import QtQuick

MASetupTutorialTemplate {
    step_number: 7
    text: "[b]Connection method[/b]\n\nChoose how the master arm is connected, then press Next."
    is_interactive: true
    has_next: true
}
