// Tour step on the settings HUD button.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 7
    text: "[b]Settings[/b]\n\nThe settings menu holds the station's connections, devices, controllers, tools and display settings."
    advance_action: "open_settings"
}
