// The captioned slider with a number box beside it. A number typed into the box is clamped to
// min .. max and becomes the value; text that is no number is ignored.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

SliderWithText {
    id: root

    property alias text_input: input

    function update_from_input(text) {
        const number = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/.test(text) ? Number(text) : NaN;
        if (!isFinite(number))
            return;
        value = Math.min(Math.max(number, min), max);
        input.text = value.toFixed(0);
    }

    function update_input_width() {
        input.Layout.preferredWidth = Math.max(input.contentWidth + input.leftPadding + input.rightPadding,
                                               ZVStyle.scaled(35));
    }

    onValueChanged: if (!input.activeFocus) input.text = value.toFixed(0)

    TextField {
        id: input
        text: root.value.toFixed(0)
        horizontalAlignment: TextInput.AlignHCenter
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        onEditingFinished: root.update_from_input(text)
        onContentWidthChanged: root.update_input_width()
        Component.onCompleted: root.update_input_width()
    }
}
