// Asked when the operator closes the station while a bootloader run owns a device.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

// Covers the window and takes every touch, so nothing behind it can be used while it asks.
ZVTransparentBox {
    id: root

    required property QtObject popup

    anchors.fill: parent
    background_color: ZVStyle.HR_NAVY_60

    Rectangle {
        Layout.alignment: Qt.AlignCenter
        implicitWidth: column.implicitWidth + 4 * ZVStyle.PANEL_BORDER
        implicitHeight: column.implicitHeight + 4 * ZVStyle.PANEL_BORDER
        radius: ZVStyle.PANEL_RADIUS
        color: ZVStyle.HR_NAVY_OPAQUE
        border.color: ZVStyle.ORANGE
        border.width: ZVStyle.INDICATOR_BORDER_WIDTH

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: ZVStyle.SECTION_V_BORDER

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "A firmware update is running"
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H1
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: ZVStyle.scaled(520)
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                text: "Closing now stops the update part way, and the board being written may not start again until it is updated once more.\nClose Halcyra Control Pro anyway?"
                color: ZVStyle.LITE_TEXT_GRAY
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: ZVStyle.PANEL_BORDER

                Button {
                    objectName: "keep_running"
                    text: "Keep running"
                    onClicked: root.popup.close_dazozideduzaze(false)
                }
                Button {
                    objectName: "close_anyway"
                    text: "Close anyway"
                    onClicked: root.popup.close_dazozideduzaze(true)
                }
            }
        }
    }
}
