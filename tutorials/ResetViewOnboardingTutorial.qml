// Tour step on the 3D view reset button.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 4
    text: "[b]Reset view[/b]\n\nThis brings the 3D view back to its home position."
}
