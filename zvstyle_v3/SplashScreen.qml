// Shown while the station builds its main window.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property string loading_text: "Loading..."

    color: ZVStyle.BACKGROUND_COLOUR

    Rectangle {
        anchors.centerIn: parent
        width: column.implicitWidth + 4 * ZVStyle.PANEL_BORDER
        height: column.implicitHeight + 4 * ZVStyle.PANEL_BORDER
        radius: ZVStyle.PANEL_RADIUS
        color: ZVStyle.WHITE

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: ZVStyle.SECTION_V_BORDER

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(ZVStyle.scaled(540), root.width * 0.6)
                Layout.preferredHeight: Layout.preferredWidth * 200 / 820
                source: Qt.resolvedUrl("../Graphics/DazozidEduzaze-Logo-Navy.png")
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.loading_text
                color: ZVStyle.HR_NAVY_OPAQUE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H2
            }
        }
    }
}
