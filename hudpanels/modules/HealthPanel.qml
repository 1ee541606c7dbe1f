// The health card: a button per arm and master arm, then the modules of the chosen one, each a
// status word on a coloured label, its explanation, and its details while expanded.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "HealthPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.8
    implicitWidth: width

    component Label_: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    component StatusLabel: Rectangle {
        property string text
        implicitWidth: Math.max(ZVStyle.LINE_HEIGHT * 3, status_text.implicitWidth + 2 * ZVStyle.TEXT_BORDER_PADDING)
        implicitHeight: ZVStyle.LINE_HEIGHT * 0.8
        radius: ZVStyle.BUTTON_RADIUS
        Text {
            id: status_text
            anchors.centerIn: parent
            text: parent.text
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            font.bold: true
        }
    }
    component DetailsTable: Column {
        id: table
        property var rows: []
        property real cell_width: ZVStyle.LINE_HEIGHT * 2.6
        spacing: 1
        Repeater {
            model: parent.rows
            delegate: Row {
                required property var modelData
                spacing: 2
                Repeater {
                    model: parent.modelData
                    delegate: Rectangle {
                        required property var modelData
                        width: table.cell_width
                        height: ZVStyle.SMALL_LINE_HEIGHT
                        color: modelData.colour !== undefined && modelData.colour !== null ? modelData.colour : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData.text
                            color: ZVStyle.WHITE
                            font.family: ZVStyle.DEFAULT_FONT
                            font.pixelSize: Math.round(ZVStyle.FONT_SIZE_P * 0.85)
                            font.bold: parent.modelData.bold
                            width: parent.width - 2
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Label_ {
            Layout.fillWidth: true
            text: "Health"
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
        }
        ZVButton {
            objectName: "health_report_button"
            text: "Report"
            enabled: root.controller && !root.controller.report_button_disabled
            onClicked: root.controller.open_report()
        }
        ZVButton {
            objectName: "health_close_button"
            text: "Close"
            onClicked: root.controller.close()
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Repeater {
            model: root.controller ? root.controller.selector.buttons : []
            delegate: ZVButton {
                required property QtObject modelData
                required property int index
                objectName: "health_product_button"
                text: modelData.text
                checkable: true
                checked: modelData.down
                onClicked: root.controller.selector.press(index)
            }
        }
    }
    HelpPanelScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: ZVStyle.PANEL_HEIGHT * 2
        Layout.preferredHeight: modules.implicitHeight
        ColumnLayout {
            id: modules
            width: parent.width
            spacing: ZVStyle.INTER_V_LINE_BORDER
            Repeater {
                model: root.controller ? root.controller.module_layout.modules : []
                delegate: Rectangle {
                    id: module
                    required property QtObject modelData
                    objectName: "health_module"
                    Layout.fillWidth: true
                    Layout.preferredHeight: module_column.implicitHeight + 2 * ZVStyle.TEXT_BORDER_PADDING
                    visible: modelData.content_visible
                    color: ZVStyle.HR_NAVY_60
                    radius: ZVStyle.PANEL_RADIUS
                    ColumnLayout {
                        id: module_column
                        anchors.fill: parent
                        anchors.margins: ZVStyle.TEXT_BORDER_PADDING
                        RowLayout {
                            Label_ {
                                Layout.fillWidth: true
                                text: module.modelData.title
                                font.bold: true
                            }
                            Label_ {
                                visible: module.modelData.voltage_text !== undefined
                                text: module.modelData.voltage_text !== undefined ? module.modelData.voltage_text + " V" : ""
                            }
                            StatusLabel {
                                text: module.modelData.status
                                color: module.modelData.status_colour
                            }
                            ZVButton {
                                objectName: "health_expand"
                                Layout.preferredWidth: ZVStyle.LINE_HEIGHT * 1.5
                                text: module.modelData.expanded ? "-" : "+"
                                checkable: true
                                checked: module.modelData.expanded
                                onClicked: module.modelData.expanded = checked
                            }
                        }
                        Label_ {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: module.modelData.explanation
                            color: ZVStyle.LITE_TEXT_GRAY
                        }
                        DetailsTable {
                            visible: module.modelData.expanded
                            rows: module.modelData.details
                        }
                        // The hardware module's one sub-module per flag.
                        Repeater {
                            model: module.modelData.errors !== undefined ? module.modelData.errors : []
                            delegate: Rectangle {
                                id: error
                                required property QtObject modelData
                                objectName: "health_error"
                                Layout.fillWidth: true
                                Layout.preferredHeight: error_column.implicitHeight + 2 * ZVStyle.TEXT_BORDER_PADDING
                                color: ZVStyle.HR_NAVY_90
                                radius: ZVStyle.PANEL_RADIUS
                                ColumnLayout {
                                    id: error_column
                                    anchors.fill: parent
                                    anchors.margins: ZVStyle.TEXT_BORDER_PADDING
                                    RowLayout {
                                        Label_ {
                                            Layout.fillWidth: true
                                            text: error.modelData.status
                                            color: ZVStyle.WARNING_ORANGE
                                            font.bold: true
                                        }
                                        Label_ { text: error.modelData.level; color: ZVStyle.LITE_TEXT_GRAY }
                                        ZVButton {
                                            Layout.preferredWidth: ZVStyle.LINE_HEIGHT * 1.5
                                            text: error.modelData.expanded ? "-" : "+"
                                            checkable: true
                                            checked: error.modelData.expanded
                                            onClicked: error.modelData.expanded = checked
                                        }
                                    }
                                    Label_ {
                                        Layout.fillWidth: true
                                        text: error.modelData.help_text
                                        color: ZVStyle.LITE_TEXT_GRAY
                                        font.pixelSize: Math.round(ZVStyle.FONT_SIZE_P * 0.9)
                                    }
                                    DetailsTable {
                                        visible: error.modelData.expanded
                                        rows: error.modelData.details
                                    }
                                    ZVButton {
                                        objectName: "send_report"
                                        visible: error.modelData.expanded
                                        text: error.modelData.report_text
                                        enabled: error.modelData.report_enabled
                                        onClicked: error.modelData.send_report()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Loader {
        Layout.fillWidth: true
        active: root.controller !== null && root.controller.report_form !== null
        source: Qt.resolvedUrl("ReportDetailsPanel.qml")
        onLoaded: item.controller = root.controller.report_form
    }
}
