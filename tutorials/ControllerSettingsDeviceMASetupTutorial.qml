// Tour step on the target-device selector.
import QtQuick

MASetupTutorialTemplate {
    step_number: 120
    text: "[b]Arm to drive[/b]\n\nChoose the arm the master arm drives, then press Next."
    is_interactive: true
    has_next: true
    advance_on_touch: true
}
