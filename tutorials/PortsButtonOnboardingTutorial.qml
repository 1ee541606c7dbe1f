// Tour step on the ports menu item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 8
    text: "[b]Ports[/b]\n\nThe connections to your arms: serial ports, network links and simulations."
}
