// Tour step on the newest device tab.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 90
    text: "[b]Your new arm[/b]\n\nPress it to open its settings."
    is_interactive: true
    has_next: false
    action: "open_tab"
}
