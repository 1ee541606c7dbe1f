// The light's brightness gauge: four segments from the bottom up, lit up to `segment`.
import QtQuick
import zvstyle_v3

Item {
    id: root

    property int segment: 0

    objectName: "LightMonitor"
    implicitWidth: ZVStyle.ICON_SIZE * 0.6
    implicitHeight: ZVStyle.ICON_SIZE * 2 + ZVStyle.INTER_V_LINE_BORDER

    Column {
        anchors.fill: parent
        spacing: 3
        Repeater {
            model: 4
            delegate: Rectangle {
                required property int index
                // The top segment is the fourth.
                readonly property bool lit: (4 - index) <= root.segment
                objectName: "segment_" + (4 - index)
                width: root.width
                height: (root.height - 9) / 4
                radius: 2
                color: lit ? ZVStyle.YELLOW : ZVStyle.BUTTON_GRAY
                border.color: ZVStyle.LITE_TEXT_GRAY
                border.width: 1
            }
        }
    }
}
