// Tour step on the control HUD button.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 5
    text: "[b]Arm control[/b]\n\nThis opens the arm control panel, to drive the selected arm joint by joint or in Cartesian frames."
}
