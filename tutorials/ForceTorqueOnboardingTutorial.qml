// Tour step on the tools FT Sensor item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 15
    text: "[b]FT Sensor[/b]\n\nReadings of a force-torque sensor."
}
