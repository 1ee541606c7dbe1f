// A check box with its caption. checked is the box's state; pressed and released come from the box.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root

    property alias checked: box.checked
    property alias text: caption.text
    property alias checkbox: box

    signal pressed()
    signal released()

    spacing: ZVStyle.TEXT_BORDER_PADDING

    CheckBox {
        id: box
        padding: 0
        onPressed: root.pressed()
        onReleased: root.released()
    }
    Label {
        id: caption
        Layout.fillWidth: true
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        elide: Text.ElideRight
    }
}
