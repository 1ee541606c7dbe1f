// Tour step on the settings HUD button.
import QtQuick

MASetupTutorialTemplate {
    step_number: 2
    text: "[b]Settings[/b]\n\nPress the settings button to open the settings menu."
    is_interactive: true
    has_next: false
    action: "open_settings"
}
