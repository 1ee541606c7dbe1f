// Tour step on the tools menu item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 12
    text: "[b]Tools[/b]\n\nData logging, health, updates and more."
    advance_action: "open_tools"
}
