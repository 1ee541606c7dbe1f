// The Status tab's rows: one per arm and master arm, a press opens its health panel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

HelpPanelScrollView {
    id: root

    property QtObject controller: null

    objectName: "ZVErrorSummaryGrid"
    ScrollBar.vertical.width: ZVStyle.SCROLLVIEW_BAR_WIDTH
    Component.onCompleted: if (controller) controller.set_shown(true)

    Column {
        width: root.availableWidth
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Repeater {
            model: root.controller ? root.controller.rows : []
            delegate: ZVButton {
                id: row
                required property QtObject modelData
                objectName: "status_row"
                width: parent.width
                height: ZVStyle.LINE_HEIGHT * 1.4
                background_color: modelData.button_colour
                onClicked: modelData.open_health_panel()
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: ZVStyle.TEXT_BORDER_PADDING * 2
                    anchors.rightMargin: ZVStyle.TEXT_BORDER_PADDING * 2
                    Rectangle {
                        width: ZVStyle.LINE_HEIGHT * 0.5
                        height: width
                        radius: width / 2
                        color: row.modelData.led_colour
                        border.color: ZVStyle.WHITE
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.product_name
                        color: ZVStyle.WHITE
                        elide: Text.ElideRight
                        font.family: ZVStyle.DEFAULT_FONT
                        font.pixelSize: ZVStyle.FONT_SIZE_P
                    }
                    Text {
                        text: row.modelData.status
                        color: ZVStyle.WHITE
                        font.family: ZVStyle.DEFAULT_FONT
                        font.pixelSize: ZVStyle.FONT_SIZE_P
                        font.bold: true
                    }
                    Text {
                        Layout.preferredWidth: ZVStyle.LINE_HEIGHT
                        horizontalAlignment: Text.AlignRight
                        text: row.modelData.recent_count
                        color: ZVStyle.YELLOW
                        font.family: ZVStyle.DEFAULT_FONT
                        font.pixelSize: ZVStyle.FONT_SIZE_P
                    }
                }
            }
        }
    }
}
