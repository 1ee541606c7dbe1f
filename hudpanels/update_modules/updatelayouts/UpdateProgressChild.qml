// One board's line: its id, firmware version (or "Offline"), its bar and its exclude switch.
// Its controller is an UpdateProgressChild.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property QtObject line

    color: line && line.selected ? ZVStyle.TEAL : "transparent"
    radius: ZVStyle.BUTTON_RADIUS
    implicitHeight: row.implicitHeight
    height: implicitHeight

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: ZVStyle.scaled(24)
        spacing: ZVStyle.INTER_H_LINE_BORDER
        CheckBox {
            objectName: "line_include"
            visible: root.line ? root.line.exclude_offered : false
            checked: root.line ? root.line.enabled : true
            onToggled: root.line.toggle_exclude()
        }
        Text {
            text: root.line ? root.line.device_text : ""
            color: root.line && root.line.enabled ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            Layout.preferredWidth: ZVStyle.scaled(110)
        }
        Text {
            text: root.line ? root.line.version_text : ""
            color: root.line && root.line.online ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            Layout.preferredWidth: ZVStyle.scaled(80)
        }
        UpdateBar {
            objectName: "line_bar"
            Layout.fillWidth: true
            visible: root.line ? root.line.bar_shown : true
            value: root.line ? root.line.percentage : 0
        }
    }
}
