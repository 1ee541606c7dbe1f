// Asks before the payload interface is set as the arm's end effector.
import QtQuick

JawModalView {
    title: "Set payload interface?"
    text: "The HM-1054 Payload Interface keeps the jaw's own position limits, and zeroing is not available with it. Check that the payload is fitted before you confirm."
    confirm_text: "Set Payload Interface"
}
