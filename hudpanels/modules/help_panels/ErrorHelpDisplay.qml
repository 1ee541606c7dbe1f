// The hardware-error display: in factory mode a block per product counting every flag per board,
// otherwise the latest error with its help text.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

HelpPanelScrollView {
    id: root

    property QtObject controller: null
    readonly property QtObject standard: controller ? controller.standard_display : null
    readonly property QtObject factory: controller ? controller.factory_display : null

    objectName: "ErrorHelpDisplay"

    ColumnLayout {
        width: root.availableWidth
        spacing: ZVStyle.INTER_V_LINE_BORDER

        // --- standard ---
        ColumnLayout {
            visible: root.controller && !root.controller.factory_mode && root.standard && root.standard.error_title !== ""
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: root.standard ? root.standard.error_title : ""
                color: ZVStyle.WARNING_ORANGE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H2
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.standard ? root.standard.error_device_text : ""
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.standard ? root.standard.error_details_text : ""
                color: ZVStyle.LITE_TEXT_GRAY
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_HELP
                wrapMode: Text.Wrap
            }
        }

        // --- factory ---
        Repeater {
            model: root.controller && root.controller.factory_mode && root.factory ? root.factory.products : []
            delegate: Rectangle {
                id: block
                required property QtObject modelData
                objectName: "ErrorFactoryProduct"
                Layout.fillWidth: true
                Layout.preferredHeight: block_column.implicitHeight + 2 * ZVStyle.TEXT_BORDER_PADDING
                color: ZVStyle.HR_NAVY_60
                radius: ZVStyle.PANEL_RADIUS
                readonly property real name_width: width * 0.34
                readonly property int columns: Math.max(1, modelData.header_names.length)
                readonly property real cell_width: (width - name_width - 2 * ZVStyle.TEXT_BORDER_PADDING - 2 * columns) / columns
                ColumnLayout {
                    id: block_column
                    anchors.fill: parent
                    anchors.margins: ZVStyle.TEXT_BORDER_PADDING
                    spacing: 2
                    RowLayout {
                        Text {
                            Layout.fillWidth: true
                            text: block.modelData.product_name
                            color: ZVStyle.WHITE
                            font.family: ZVStyle.DEFAULT_FONT
                            font.pixelSize: ZVStyle.FONT_SIZE_P
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        ZVButton {
                            objectName: "close_product_error"
                            text: "Close"
                            onClicked: block.modelData.close_product_error()
                        }
                    }
                    Row {
                        spacing: 2
                        Item { width: block.name_width; height: 1 }
                        Repeater {
                            model: block.modelData.header_names
                            delegate: Text {
                                required property string modelData
                                required property int index
                                width: block.cell_width
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData
                                elide: Text.ElideRight
                                color: block.modelData.header_colours[index]
                                font.family: ZVStyle.DEFAULT_FONT
                                font.pixelSize: ZVStyle.FONT_SIZE_P
                                font.bold: true
                            }
                        }
                    }
                    Repeater {
                        model: block.modelData.lines
                        delegate: Row {
                            id: line
                            required property QtObject modelData
                            spacing: 2
                            Text {
                                width: block.name_width
                                text: line.modelData.name
                                color: ZVStyle.LITE_TEXT_GRAY
                                font.family: ZVStyle.DEFAULT_FONT
                                font.pixelSize: ZVStyle.FONT_SIZE_P
                                elide: Text.ElideRight
                            }
                            Repeater {
                                model: line.modelData.cells
                                delegate: Rectangle {
                                    required property QtObject modelData
                                    width: block.cell_width
                                    height: ZVStyle.SMALL_LINE_HEIGHT
                                    color: modelData.colour
                                    radius: 2
                                    Text {
                                        anchors.centerIn: parent
                                        text: parent.modelData.text
                                        color: ZVStyle.WHITE
                                        font.family: ZVStyle.DEFAULT_FONT
                                        font.pixelSize: ZVStyle.FONT_SIZE_P
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
