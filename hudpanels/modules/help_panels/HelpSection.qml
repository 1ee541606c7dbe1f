// The hover-help area: the snapshot of the widget under the pointer, its name and its help text
// (or the widget's own information item).
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null

    objectName: "HelpSection"
    Component.onCompleted: if (controller) controller.area = root
    onControllerChanged: if (controller) { controller.area = root; controller.information_width = root.width }
    onWidthChanged: if (controller) controller.information_width = root.width

    HelpPanelScrollView {
        anchors.fill: parent
        ColumnLayout {
            width: root.width
            spacing: ZVStyle.INTER_V_LINE_BORDER
            Item {
                id: icon_box_layout
                objectName: "icon_layout"
                Layout.fillWidth: true
                visible: root.controller && root.controller.show_icon && root.controller.current_icon.toString() !== ""
                Layout.preferredHeight: visible ? root.controller.icon_size.height : 0
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: root.controller ? root.controller.icon_size.width : 0
                    height: root.controller ? root.controller.icon_size.height : 0
                    fillMode: Image.PreserveAspectFit
                    smooth: false
                    source: root.controller ? root.controller.current_icon : ""
                }
            }
            Text {
                id: help_name_label
                objectName: "help_name_label"
                Layout.fillWidth: true
                text: root.controller ? root.controller.help_name : ""
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H2
                font.bold: true
                elide: root.controller && root.controller.full_name ? Text.ElideNone : Text.ElideRight
                wrapMode: root.controller && root.controller.full_name ? Text.Wrap : Text.NoWrap
                maximumLineCount: root.controller && root.controller.full_name ? 100 : 1
                Layout.preferredHeight: Math.max(ZVStyle.LINE_HEIGHT, implicitHeight)
            }
            Item {
                id: help_information_layout
                objectName: "help_information_layout"
                Layout.fillWidth: true
                Layout.preferredHeight: root.controller && root.controller.help_information ? root.controller.help_information.height : text.implicitHeight
                Text {
                    id: text
                    visible: !(root.controller && root.controller.help_information)
                    width: parent.width
                    text: root.controller ? ZVStyle.markup(root.controller.help_text) : ""
                    textFormat: Text.RichText
                    color: ZVStyle.LITE_TEXT_GRAY
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_HELP
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
