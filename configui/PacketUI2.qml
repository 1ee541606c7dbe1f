// One packet row of the editor's recycled list: the packet's name and id, one ParameterLine per
// field, and the row's request, send and copy buttons.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Rectangle {
    id: root

    property QtObject row: null
    signal hover(string comment, real x, real y)
    signal leave()
    signal textFieldBlurred()
    signal send()

    objectName: "PacketUI2"
    color: "transparent"
    border.color: ZVStyle.HR_LIGHT_NAVY_SHEER
    height: Math.max(1, root.row ? root.row.lines.length : 1) * ZVStyle.SMALL_LINE_HEIGHT

    component RowButton: ZVButton {
        width: 44
        height: ZVStyle.SMALL_LINE_HEIGHT
        padding: 0
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
    }

    Row {
        anchors.fill: parent
        spacing: 4
        Text {
            width: 200
            height: ZVStyle.SMALL_LINE_HEIGHT
            text: root.row ? root.row.name : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Text {
            width: 40
            height: ZVStyle.SMALL_LINE_HEIGHT
            text: root.row ? root.row.id_text : ""
            color: ZVStyle.LITE_TEXT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
            verticalAlignment: Text.AlignVCenter
        }
        Column {
            Repeater {
                model: root.row ? root.row.lines : []
                delegate: ParameterLine {
                    required property var modelData
                    line: modelData
                    onHover: (comment, x, y) => { const p = mapToItem(root, x, y); root.hover(comment, p.x, p.y) }
                    onLeave: root.leave()
                    onTextFieldBlurred: root.textFieldBlurred()
                }
            }
        }
        RowButton { objectName: "request"; text: "Req"; onClicked: if (root.row) root.row.do_request(1) }
        RowButton { objectName: "send"; text: "Send"; onClicked: root.send() }
        RowButton { objectName: "copy"; text: "Copy"; onClicked: if (root.row) root.row.do_copy() }
    }
}
