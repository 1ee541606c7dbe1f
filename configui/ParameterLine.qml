// One field of a packet row: its name, the value received from the board on the agreement
// colour, and the text the operator types. A refused text gets a red outline.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Item {
    id: root

    property QtObject line: null
    // Tells the editor where the pointer is, for the comment's tooltip.
    signal hover(string comment, real x, real y)
    signal leave()
    signal textFieldBlurred()

    objectName: "ParameterLine"
    implicitHeight: ZVStyle.SMALL_LINE_HEIGHT
    implicitWidth: 430

    Row {
        anchors.fill: parent
        spacing: 4
        Text {
            width: 150
            height: parent.height
            text: root.line ? root.line.name : ""
            color: ZVStyle.LITE_TEXT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "rx"
            width: 120
            height: parent.height
            color: root.line ? root.line.color : "transparent"
            Text {
                anchors.fill: parent
                anchors.leftMargin: 3
                text: root.line ? root.line.rx_text : ""
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_SUB
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
        TextField {
            id: tx
            objectName: "tx"
            width: 120
            height: parent.height
            padding: 1
            leftPadding: 3
            text: root.line ? root.line.tx_text : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
            background: Rectangle {
                color: ZVStyle.HR_NAVY_OPAQUE
                border.width: root.line && root.line.marked ? 2 : 1
                border.color: root.line && root.line.marked ? ZVStyle.WARNING_RED : ZVStyle.GRAY
            }
            onTextEdited: if (root.line) root.line.tx_text = text
            // Escape leaves the field, not the editor.
            Keys.onEscapePressed: (event) => { focus = false; root.textFieldBlurred(); event.accepted = true }
            onActiveFocusChanged: if (!activeFocus) root.textFieldBlurred()
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onPositionChanged: (mouse) => {
            if (root.line && root.line.comment !== "")
                root.hover(root.line.comment, mouse.x, mouse.y)
        }
        onExited: root.leave()
    }
}
