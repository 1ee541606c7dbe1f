// The error report form: who reports and what happened, the arm's serial number and connection
// type, the send button and what became of the report.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "ReportDetailsPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 2
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: ZVStyle.HUD_SECTION_3_WIDTH * 0.55
    }
    component Field: TextField {
        Layout.fillWidth: true
        enabled: !(root.ready && root.controller.sending)
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Text {
        Layout.fillWidth: true
        text: "Error report"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    Text {
        Layout.fillWidth: true
        text: root.ready ? root.controller.product_text : ""
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: ZVStyle.INTER_V_LINE_BORDER
        rowSpacing: ZVStyle.INTER_V_LINE_BORDER

        Caption { text: "Name" }
        Field {
            objectName: "name_input"
            text: root.ready ? root.controller.name_text : ""
            onTextEdited: if (root.ready) { root.controller.name_text = text; root.controller.check_inputs() }
        }
        Caption { text: "Company" }
        Field {
            objectName: "company_input"
            text: root.ready ? root.controller.company_text : ""
            onTextEdited: if (root.ready) { root.controller.company_text = text; root.controller.check_inputs() }
        }
        Caption { text: "E-mail" }
        Field {
            objectName: "email_input"
            text: root.ready ? root.controller.email_text : ""
            inputMethodHints: Qt.ImhEmailCharactersOnly
            onTextEdited: if (root.ready) { root.controller.email_text = text; root.controller.check_inputs() }
        }
        Caption { text: "Serial number" }
        Field {
            objectName: "serial_number_input"
            text: root.ready ? root.controller.serial_number_text : ""
            onTextEdited: if (root.ready) { root.controller.serial_number_text = text; root.controller.check_inputs() }
        }
        Caption { text: "Connection type" }
        Text {
            objectName: "connection_type"
            Layout.fillWidth: true
            text: root.ready ? root.controller.connection_type_text : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        Caption {
            text: "Comments"
            Layout.alignment: Qt.AlignTop
        }
        // Outlined like a field, so that the box is seen before anything is typed into it.
        Rectangle {
            objectName: "comments_box"
            Layout.fillWidth: true
            Layout.preferredHeight: ZVStyle.LINE_HEIGHT * 4
            radius: ZVStyle.BUTTON_RADIUS
            color: ZVStyle.HR_NAVY_OPAQUE
            border.width: ZVStyle.INDICATOR_BORDER_WIDTH
            border.color: comments.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY

            ScrollView {
                anchors.fill: parent
                anchors.margins: parent.border.width
                clip: true

                TextArea {
                    id: comments
                    objectName: "comments_input"
                    enabled: !(root.ready && root.controller.sending)
                    text: root.ready ? root.controller.comments_text : ""
                    wrapMode: TextEdit.Wrap
                    color: ZVStyle.WHITE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    background: null
                    onTextChanged: if (root.ready && text !== root.controller.comments_text) {
                        root.controller.comments_text = text
                        root.controller.check_inputs()
                    }
                }
            }
        }
    }
    Text {
        objectName: "input_feedback"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.ready ? root.controller.input_feedback : ""
        color: ZVStyle.RED
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER

        Text {
            objectName: "report_status"
            Layout.fillWidth: true
            text: root.ready ? root.controller.report_status : ""
            color: text.startsWith("Report sent") ? ZVStyle.WHITE : ZVStyle.LITE_TEXT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            wrapMode: Text.Wrap
        }
        ZVButton {
            objectName: "send_button"
            text: "Send report"
            enabled: root.ready && !root.controller.report_button_disabled
            onClicked: root.controller.send_report()
        }
    }
}
