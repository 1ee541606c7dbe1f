// Tour step on the devices menu item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 9
    text: "[b]Devices[/b]\n\nThe arms and other devices on those connections."
}
