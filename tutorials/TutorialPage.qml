// A page of a tour (welcome, exit): covers the window and takes every press until the operator
// goes on or leaves. The emergency stop still sees its presses first.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import manager.templates as M

M.RelativeLayoutInteractiveTutorialStep {
    id: step

    property string title
    property string text
    property string next_text: "Next"
    property string cancel_text: "Skip"
    property bool can_cancel: true

    is_page: true

    Item {
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            color: "#a0000000"
        }
        Rectangle {
            objectName: "tutorial_page"
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 4 * ZVStyle.PANEL_WIDTH)
            height: page_column.implicitHeight + 4 * ZVStyle.PANEL_BORDER
            radius: ZVStyle.PANEL_RADIUS
            color: ZVStyle.HR_NAVY_OPAQUE
            border.color: ZVStyle.ORANGE
            border.width: 2

            ColumnLayout {
                id: page_column
                anchors.fill: parent
                anchors.margins: 2 * ZVStyle.PANEL_BORDER
                spacing: 2 * ZVStyle.PANEL_SEPARATOR

                Text {
                    objectName: "tutorial_title"
                    Layout.fillWidth: true
                    text: step.title
                    wrapMode: Text.Wrap
                    color: ZVStyle.ORANGE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_H1
                    font.bold: true
                }
                Text {
                    objectName: "tutorial_text"
                    Layout.fillWidth: true
                    text: ZVStyle.markup(step.text)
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
                        visible: step.can_cancel
                        text: step.cancel_text
                        onClicked: step.cancel_tutorial()
                    }
                    ZVButton {
                        objectName: "tutorial_next"
                        text: step.next_text
                        onClicked: step.next_step()
                    }
                }
            }
        }
    }
}
