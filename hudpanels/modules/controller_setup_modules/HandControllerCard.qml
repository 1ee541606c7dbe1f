// The frame of a hand-controller card: its title and the expand switch, then (expanded) the
// card's expanded part.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root
    property QtObject controller: null
    property string title: ""
    readonly property QtObject part: controller ? controller.expanded_part : null
    default property alias body: body_area.data

    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    // The switch stands right after the title: the expanded card can be wider than the room it
    // is shown in, and its left edge is what the operator sees first.
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_H_LINE_BORDER
        Text {
            text: root.title
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
        }
        ZVButton {
            objectName: "expand_button"
            text: root.controller && root.controller.expanded ? "Less" : "More"
            onClicked: root.controller.expanded = !root.controller.expanded
        }
        Text {
            visible: root.controller !== null && !root.controller.has_controller
            text: "No controller"
            color: ZVStyle.LIGHT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        Item { Layout.fillWidth: true }
    }
    ColumnLayout { id: body_area; spacing: ZVStyle.INTER_V_LINE_BORDER }
}
