// Tour step on the controllers New button.
import QtQuick

MASetupTutorialTemplate {
    step_number: 80
    text: "[b]New controller[/b]\n\nPress New to add the master arm."
    is_interactive: true
    has_next: false
    action: "add_controller"
    attach_step: "OpenControllerMASetupTutorial"
    attach_list: "controller"
}
