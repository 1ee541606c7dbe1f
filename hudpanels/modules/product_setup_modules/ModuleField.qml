// A caption and a text field of a setup module; `accepted(text)` when the operator finishes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: row
    property string caption: ""
    property string value: ""
    property alias field: input
    signal accepted(string text)

    Layout.fillWidth: true
    Text {
        text: row.caption
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 150
    }
    TextField {
        id: input
        Layout.fillWidth: true
        text: row.value
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        color: ZVStyle.WHITE
        onEditingFinished: {
            row.accepted(text)
            text = Qt.binding(() => row.value)
        }
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
    }
}
