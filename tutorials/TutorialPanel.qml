// The explanation panel of a tour step: its text, Next when the step has one, and Exit.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property QtObject step: null
    property string text
    property bool has_next: false

    objectName: "tutorial_panel"
    implicitHeight: column.implicitHeight + 2 * ZVStyle.PANEL_BORDER
    radius: ZVStyle.PANEL_RADIUS
    color: ZVStyle.HR_NAVY_OPAQUE
    border.color: ZVStyle.ORANGE
    border.width: 2

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: ZVStyle.PANEL_BORDER
        spacing: ZVStyle.PANEL_SEPARATOR

        Text {
            objectName: "tutorial_text"
            Layout.fillWidth: true
            text: ZVStyle.markup(root.text)
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: ZVStyle.PANEL_SEPARATOR
            ZVButton {
                objectName: "tutorial_exit"
                text: "Exit tutorial"
                onClicked: root.step.cancel_tutorial()
            }
            ZVButton {
                objectName: "tutorial_next"
                visible: root.has_next
                text: "Next"
                onClicked: root.step.advance()
            }
        }
    }
}
