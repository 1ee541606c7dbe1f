// Tells the operator something the station did on its own, with one button to acknowledge it.
// It sits in the middle of its parent and takes the touches that land on it; the rest of the
// screen (the emergency stop above all) stays in reach while it is shown. The texts are plain:
// whatever they quote (file names, reasons) is shown as it is.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property string title
    property string text
    property string button_text: "OK"

    // The operator pressed the button.
    signal acknowledged()

    anchors.centerIn: parent
    z: 1000
    width: box.implicitWidth
    height: box.implicitHeight

    ZVTransparentBox {
        id: box
        anchors.fill: parent
        padding: 2 * ZVStyle.PANEL_BORDER
        background_color: ZVStyle.HR_NAVY_OPAQUE
        radius: ZVStyle.PANEL_RADIUS

        ColumnLayout {
            spacing: ZVStyle.SECTION_V_BORDER

            Text {
                objectName: "notice_title"
                Layout.alignment: Qt.AlignHCenter
                text: root.title
                textFormat: Text.PlainText
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H1
                font.bold: true
            }
            Text {
                objectName: "notice_text"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(implicitWidth, ZVStyle.scaled(640))
                wrapMode: Text.Wrap
                text: root.text
                textFormat: Text.PlainText
                color: ZVStyle.LITE_TEXT_GRAY
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            Button {
                objectName: "notice_ok"
                Layout.alignment: Qt.AlignHCenter
                text: root.button_text
                onClicked: root.acknowledged()
            }
        }
    }

    // The frame, over the background.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: ZVStyle.PANEL_RADIUS
        border.color: ZVStyle.ORANGE
        border.width: ZVStyle.INDICATOR_BORDER_WIDTH
    }
}
