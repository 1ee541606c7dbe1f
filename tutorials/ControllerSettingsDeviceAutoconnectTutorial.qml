// Tour step on the controller setup target-device selector.
import QtQuick

MAAutoconnectTutorialTemplate {
    step_number: 2
    text: "[b]Arm to drive[/b]\n\nA master arm was found. Choose the arm it drives, then press Next."
    is_interactive: true
    has_next: true
    advance_on_touch: true
}
