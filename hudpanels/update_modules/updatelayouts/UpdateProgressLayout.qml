// One runner's progress block: its name, bar, enable and show switches, and its board lines.
// Its controller is an UpdateProgressLayout.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Rectangle {
    id: root

    property QtObject block

    color: ZVStyle.HR_NAVY_60
    radius: ZVStyle.BUTTON_RADIUS
    implicitHeight: layout.implicitHeight + 2 * ZVStyle.TEXT_BORDER_PADDING
    height: implicitHeight

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: ZVStyle.TEXT_BORDER_PADDING
        spacing: ZVStyle.INTER_V_LINE_BORDER
        RowLayout {
            Layout.fillWidth: true
            spacing: ZVStyle.INTER_H_LINE_BORDER
            CheckBox {
                objectName: "block_enable"
                checked: root.block ? root.block.enabled : true
                onToggled: root.block.toggle_enable()
            }
            Text {
                text: root.block ? root.block.name : ""
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
                font.bold: true
                Layout.preferredWidth: ZVStyle.scaled(230)
                elide: Text.ElideRight
            }
            UpdateBar {
                objectName: "block_bar"
                Layout.fillWidth: true
                value: root.block ? root.block.percentage : 0
            }
            ZVButton {
                objectName: "block_show"
                text: root.block && root.block.show_children ? "Hide boards" : "Show boards"
                onClicked: root.block.toggle_show()
            }
        }
        Repeater {
            model: root.block ? root.block.shown_children : []
            delegate: Loader {
                required property QtObject modelData
                Layout.fillWidth: true
                source: "UpdateProgressChild.qml"
                onLoaded: item.line = modelData
            }
        }
    }
}
