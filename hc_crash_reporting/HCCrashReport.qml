// The crash report: the version line, the error with its causes, the report's status, and the
// Report and Close buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property string subject
    property string error_string
    property string report_status
    property bool sending: false
    signal report_requested()
    signal close_requested()

    orientation: "vertical"
    padding: ZVStyle.PANEL_BORDER
    spacing: ZVStyle.SECTION_V_BORDER

    Text {
        Layout.fillWidth: true
        text: "Halcyra Control Pro stopped on an error"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H1
        font.bold: true
    }
    Text {
        Layout.fillWidth: true
        text: "The station stopped sending to the arms and closed its links to them. The details below help the maker find the fault."
        wrapMode: Text.WordWrap
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    Text {
        objectName: "subject"
        Layout.fillWidth: true
        text: root.subject
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: ZVStyle.PANEL_RADIUS
        color: ZVStyle.HR_NAVY_OPAQUE

        ScrollView {
            anchors.fill: parent
            anchors.margins: ZVStyle.PANEL_BORDER
            clip: true

            TextArea {
                objectName: "error_string"
                text: root.error_string
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: ZVStyle.WHITE
                font.family: "DejaVu Sans Mono"
                font.pixelSize: ZVStyle.FONT_SIZE_P
                background: null
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.SECTION_V_BORDER

        Text {
            objectName: "report_status"
            Layout.fillWidth: true
            text: root.report_status
            wrapMode: Text.WordWrap
            color: root.report_status.startsWith("Report not sent") ? ZVStyle.RED : ZVStyle.LITE_TEXT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        Button {
            objectName: "report_button"
            text: "Report"
            enabled: !root.sending
            onClicked: root.report_requested()
        }
        Button {
            objectName: "close_button"
            text: "Close"
            onClicked: root.close_requested()
        }
    }
}
