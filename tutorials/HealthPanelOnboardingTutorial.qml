// Tour step on the tools Health item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 16
    text: "[b]Health[/b]\n\nThe state of every board: temperatures, humidity, voltages and errors."
}
