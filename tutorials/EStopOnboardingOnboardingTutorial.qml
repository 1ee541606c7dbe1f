// Tour step on the emergency stop.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 6
    text: "[b]Emergency stop[/b]\n\nPress this to stop every arm at once. It works at any time, also during this tour. Press it again to release the arms."
}
