// Tour step on the newest port tab.
import QtQuick

MASetupTutorialTemplate {
    step_number: 5
    text: "[b]Your new connection[/b]\n\nPress it to open its settings."
    is_interactive: true
    has_next: false
    action: "open_tab"
}
