// Tour step on the help HUD button.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 3
    text: "[b]Help[/b]\n\nThis button shows and hides the help panel: hover over anything to read what it does."
}
