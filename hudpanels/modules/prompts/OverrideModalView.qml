// Asks before the joints are taken out of passive mode while the kinematics engine boots.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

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
                objectName: "override_title"
                Layout.alignment: Qt.AlignHCenter
                text: "Override passive mode?"
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H1
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(implicitWidth, ZVStyle.scaled(560))
                wrapMode: Text.Wrap
                text: "The Kinematics Engine is still booting. Taking the joints out of passive mode now gives joint control without collision avoidance."
                color: ZVStyle.LITE_TEXT_GRAY
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: ZVStyle.INTER_H_LINE_BORDER
                ZVButton {
                    objectName: "override_confirm"
                    text: "Override"
                    onClicked: root.confirmed()
                }
                ZVButton {
                    objectName: "override_cancel"
                    text: "Cancel"
                    onClicked: root.cancelled()
                }
            }
        }
    }
}
