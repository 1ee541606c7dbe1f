// A long text in a scrolling view. With markup set the text uses the station's markup ([b], [i],
// [u], [color=rrggbb], [size=n]).
import QtQuick
import QtQuick.Controls
import zvstyle_v3

ScrollView {
    id: root

    property string text
    property bool markup: false
    property alias label: label

    clip: true
    contentWidth: availableWidth

    Label {
        id: label
        width: root.availableWidth
        text: root.markup ? ZVStyle.markup(root.text) : root.text
        textFormat: root.markup ? Text.RichText : Text.PlainText
        wrapMode: Text.Wrap
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
