// Tour step on the tools update item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 17
    text: "[b]Updates[/b]\n\nUpdates the station and your arms' firmware. That is the end of the tour."
    advance_action: "open_settings"
}
