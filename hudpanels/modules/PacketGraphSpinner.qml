// The fourth graph's packet chooser: the chosen name centred at the bottom, no arrow, a list at
// most 400 pixels high.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

ComboBox {
    id: control

    property string current_text: ""
    signal chosen(string text)

    objectName: "torque_spinner"
    currentIndex: model ? Array.prototype.indexOf.call(model, current_text) : -1
    font.family: ZVStyle.DEFAULT_FONT
    font.pixelSize: ZVStyle.FONT_SIZE_SUB
    indicator: null
    onActivated: (index) => control.chosen(control.textAt(index))

    contentItem: Text {
        text: control.current_text
        font: control.font
        color: control.hovered ? ZVStyle.ORANGE : ZVStyle.WHITE
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignBottom
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: ZVStyle.SMALL_LINE_HEIGHT
        color: "transparent"
    }
    popup.height: Math.min(400, popup.contentItem.implicitHeight + 2)
    delegate: ItemDelegate {
        required property int index
        required property string modelData
        width: control.width
        contentItem: Text {
            text: modelData
            font: control.font
            color: hovered ? ZVStyle.ORANGE : ZVStyle.WHITE
            horizontalAlignment: Text.AlignHCenter
        }
        background: Rectangle { color: ZVStyle.HR_NAVY_OPAQUE }
    }
}
