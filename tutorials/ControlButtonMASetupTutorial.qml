// Tour step on the controllers menu item.
import QtQuick

MASetupTutorialTemplate {
    step_number: 70
    text: "[b]Controllers[/b]\n\nPress Controllers to see the station's controllers."
    is_interactive: true
    has_next: false
    action: "open_controller"
}
