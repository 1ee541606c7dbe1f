// Warns before a mapping with no device on axis 7 is uploaded.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root
    signal answered(bool upload)
    color: ZVStyle.HR_NAVY_OPAQUE
    border.color: ZVStyle.ORANGE
    radius: ZVStyle.PANEL_RADIUS
    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 10
        Text {
            Layout.preferredWidth: 420
            wrapMode: Text.WordWrap
            text: "Axis 7 is set to None. Position presets (stow and deploy) may not act on the arm "
                  + "without it. Upload this mapping anyway?"
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        RowLayout {
            ZVButton { objectName: "confirm_button"; text: "Upload"; onClicked: root.answered(true) }
            ZVButton { objectName: "cancel_button"; text: "Cancel"; onClicked: root.answered(false) }
        }
    }
}
