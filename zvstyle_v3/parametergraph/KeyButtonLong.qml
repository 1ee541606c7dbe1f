// A wider key button, for texts longer than one letter.
import QtQuick
import zvstyle_v3

KeyButton {
    implicitWidth: Math.max(implicitHeight * 3, 60)
}
