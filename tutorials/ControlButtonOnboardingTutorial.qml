// Tour step on the controllers menu item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 10
    text: "[b]Controllers[/b]\n\nGamepads, master arms and other controllers, and how they drive your arms."
}
