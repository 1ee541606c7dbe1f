// Tour step on the tools Camera item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 14
    text: "[b]Camera[/b]\n\nShows a camera's video stream over the main screen."
}
