// Tour step on the ports New button.
import QtQuick

MASetupTutorialTemplate {
    step_number: 4
    text: "[b]New connection[/b]\n\nPress New to add the master arm's connection."
    is_interactive: true
    has_next: false
    action: "add_port"
    attach_step: "OpenPortMASetupTutorial"
    attach_list: "port"
}
