// Asks before keys may drive arms while no station window has the focus.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root
    signal answered(bool yes)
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
            text: "Keys will drive the arms even while another program has the focus. Anything typed "
                  + "anywhere on this computer may move an arm. Allow this?"
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        RowLayout {
            ZVButton { objectName: "yes_button"; text: "Yes"; onClicked: root.answered(true) }
            ZVButton { objectName: "no_button"; text: "No"; onClicked: root.answered(false) }
        }
    }
}
