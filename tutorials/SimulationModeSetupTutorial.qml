// Tour step on the simulation switch.
import QtQuick

DeviceSetupTutorialTemplate {
    step_number: 140
    text: "[b]Simulation[/b]\n\nSwitch simulation on to try the arm without hardware, then press Next."
    is_interactive: true
    has_next: true
}
