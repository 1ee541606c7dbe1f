// A confirmation before a jaw is set: a title, why it asks, and the two answers.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property string title
    property string text
    property string confirm_text: "Confirm"

    signal confirmed()
    signal cancelled()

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
                objectName: "jaw_modal_title"
                Layout.alignment: Qt.AlignHCenter
                text: root.title
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H1
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(implicitWidth, ZVStyle.scaled(560))
                wrapMode: Text.Wrap
                text: root.text
                color: ZVStyle.LITE_TEXT_GRAY
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: ZVStyle.INTER_H_LINE_BORDER
                ZVButton {
                    objectName: "jaw_modal_confirm"
                    text: root.confirm_text
                    onClicked: root.confirmed()
                }
                ZVButton {
                    objectName: "jaw_modal_cancel"
                    text: "Cancel"
                    onClicked: root.cancelled()
                }
            }
        }
    }
}
