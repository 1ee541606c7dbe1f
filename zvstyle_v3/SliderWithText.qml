// A captioned slider. value follows the slider; value_release fires when the operator lets go.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root

    property string text
    property real value: 100
    property real min: 0
    property real max: 100
    property real step: 1
    // Width of the caption; 0 sizes it to its text.
    property real label_width: 0
    property bool shorten: true
    property alias slider: slider

    signal value_release(real value)

    spacing: ZVStyle.INTER_H_LINE_BORDER

    Label {
        Layout.preferredWidth: root.label_width > 0 ? root.label_width : implicitWidth
        visible: root.text !== ""
        text: root.text
        elide: root.shorten ? Text.ElideRight : Text.ElideNone
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    ReleaseSlider {
        id: slider
        Layout.fillWidth: true
        from: root.min
        to: root.max
        stepSize: root.step
        snapMode: Slider.SnapAlways
        value: root.value
        onMoved: root.value = value
        onValue_release: (v) => root.value_release(v)
    }
}
