// A spinner of type names in the kit's colours: the chosen text shows on the spinner, the list
// opens below it. The 3D view settings choose their joint indicators with it; the display
// settings reuse it.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

ComboBox {
    id: control

    // The text shown; choosing an entry emits chosen(text).
    property string current_text: ""
    signal chosen(string text)

    currentIndex: model ? Array.prototype.indexOf.call(model, current_text) : -1
    font.family: ZVStyle.DEFAULT_FONT
    font.pixelSize: ZVStyle.FONT_SIZE_P
    onActivated: (index) => control.chosen(control.textAt(index))

    contentItem: Text {
        leftPadding: ZVStyle.TEXT_BORDER_PADDING
        text: control.current_text
        font: control.font
        color: control.hovered ? ZVStyle.ORANGE : ZVStyle.WHITE
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: ZVStyle.LINE_HEIGHT
        color: ZVStyle.BUTTON_GRAY
        border.color: control.hovered ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
        radius: ZVStyle.BUTTON_RADIUS
    }
    delegate: ItemDelegate {
        required property int index
        required property string modelData
        width: control.width
        contentItem: Text {
            text: modelData
            font: control.font
            color: hovered ? ZVStyle.ORANGE : ZVStyle.WHITE
        }
        background: Rectangle { color: ZVStyle.HR_NAVY_OPAQUE }
    }
}
