// Tour step on the newest controller tab.
import QtQuick

MASetupTutorialTemplate {
    step_number: 90
    text: "[b]Your master arm[/b]\n\nPress it to open its settings."
    is_interactive: true
    has_next: false
    action: "open_tab"
}
