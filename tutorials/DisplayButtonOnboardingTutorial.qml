// Tour step on the display menu item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 11
    text: "[b]Display[/b]\n\nGeneral display settings and the layout of the 3D views."
}
