// The configuration upload: the folder to upload from, start / cancel, and the upload's report
// (red lines for every problem, green once every board saved). It covers the window and swallows
// the presses on it while open; the emergency stop still sees every press first.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    required property QtObject controller

    anchors.fill: parent
    background_color: ZVStyle.HR_NAVY_60

    Rectangle {
        id: card
        objectName: "config_upload_card"
        Layout.alignment: Qt.AlignCenter
        Layout.preferredWidth: Math.min(root.width - 2 * ZVStyle.PANEL_BORDER, ZVStyle.scaled(640))
        Layout.preferredHeight: Math.min(root.height - 2 * ZVStyle.PANEL_BORDER, ZVStyle.scaled(520))
        radius: ZVStyle.PANEL_RADIUS
        color: ZVStyle.HR_NAVY_OPAQUE
        border.color: ZVStyle.ORANGE
        border.width: ZVStyle.INDICATOR_BORDER_WIDTH

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 2 * ZVStyle.PANEL_BORDER
            spacing: ZVStyle.SECTION_V_BORDER

            Text {
                objectName: "config_upload_title"
                Layout.fillWidth: true
                text: root.controller.product_name.length > 0
                      ? "Configuration upload: " + root.controller.product_name
                      : "Configuration upload"
                elide: Text.ElideRight
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_H1
                font.bold: true
            }

            ZVButton {
                objectName: "config_upload_folder"
                Layout.fillWidth: true
                text: root.controller.folder_path.length > 0 ? root.controller.folder_path : "Select folder"
                enabled: !root.controller.upload_active
                opacity: enabled ? 1.0 : 0.5
                onClicked: root.controller.get_folder_path()
            }

            ScrollLabel {
                objectName: "config_upload_status"
                Layout.fillWidth: true
                Layout.fillHeight: true
                markup: true
                text: root.controller.status
                // The newest line is the one to read while the upload runs.
                onTextChanged: Qt.callLater(() => {
                    if (contentHeight > height)
                        contentItem.contentY = contentHeight - height
                })
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: ZVStyle.INTER_H_LINE_BORDER

                ZVButton {
                    objectName: "config_upload_start"
                    Layout.fillWidth: true
                    text: root.controller.start_text
                    enabled: root.controller.start_enabled
                    opacity: enabled ? 1.0 : 0.5
                    onClicked: root.controller.upload_config_files()
                }
                ZVButton {
                    objectName: "config_upload_close"
                    Layout.fillWidth: true
                    text: "Close"
                    onClicked: root.controller.close_panel()
                }
            }
        }
    }
}
