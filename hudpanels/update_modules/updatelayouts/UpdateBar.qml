// A progress bar of the update dialog: 0 to 100, the done part in teal on a dark track.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

ProgressBar {
    id: bar
    from: 0
    to: 100
    implicitHeight: ZVStyle.scaled(10)
    background: Rectangle {
        implicitWidth: ZVStyle.scaled(120)
        implicitHeight: ZVStyle.scaled(10)
        radius: height / 2
        color: ZVStyle.HR_NAVY_90
        border.color: ZVStyle.LIGHT_BLUE_GRAY
        border.width: 1
    }
    contentItem: Item {
        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: ZVStyle.TEAL
        }
    }
}
