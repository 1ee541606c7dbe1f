// The frame every start-up prompt shares in the help panel's entry stack: a title in the warning
// colour, the prompt's text and a row of buttons below it.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

HelpPanelScrollView {
    id: root

    property string title
    property string text
    // The prompt's buttons, in a row below the text.
    property alias buttons: button_row.data

    ColumnLayout {
        width: root.availableWidth
        spacing: ZVStyle.INTER_V_LINE_BORDER

        Text {
            objectName: "prompt_title"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            color: ZVStyle.WARNING_ORANGE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "prompt_text"
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            wrapMode: Text.Wrap
        }
        RowLayout {
            id: button_row
            Layout.fillWidth: true
            spacing: ZVStyle.INTER_H_LINE_BORDER
        }
    }
}
