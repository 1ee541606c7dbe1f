// A slider that reports its value once the operator lets go of it (value_release).
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Slider {
    id: control

    signal value_release(real value)

    onPressedChanged: if (!pressed) value_release(value)
}
