// The station's own update: its version and the server's, the download of the installer and its
// start. Its controller is a SoftwareUpdateModal.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    required property QtObject controller

    anchors.centerIn: parent
    width: ZVStyle.scaled(520)
    height: box.implicitHeight

    ZVTransparentBox {
        id: box
        anchors.fill: parent
        padding: 2 * ZVStyle.PANEL_BORDER
        background_color: ZVStyle.HR_NAVY_OPAQUE
        radius: ZVStyle.PANEL_RADIUS

        ColumnLayout {
            width: root.width - 4 * ZVStyle.PANEL_BORDER
            spacing: ZVStyle.SECTION_V_BORDER

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "Halcyra Control Update"
                    color: ZVStyle.WHITE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_H1
                    font.bold: true
                }
                ZVButton {
                    objectName: "software_update_close"
                    text: "Close"
                    onClicked: root.controller.close()
                }
            }
            GridLayout {
                columns: 2
                columnSpacing: ZVStyle.INTER_H_LINE_BORDER
                Text { text: "Current version:"; color: ZVStyle.LITE_TEXT_GRAY; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
                Text { objectName: "current_version"; text: root.controller.current_version; color: ZVStyle.WHITE; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
                Text { text: "Online version:"; color: ZVStyle.LITE_TEXT_GRAY; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
                Text { objectName: "online_version"; text: root.controller.online_version; color: ZVStyle.WHITE; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
            }
            Text {
                objectName: "software_update_message"
                Layout.fillWidth: true
                text: root.controller.message
                wrapMode: Text.Wrap
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            // UpdateLabel: the path, orange with the hand cursor under the pointer; a click shows
            // the file in the file manager.
            Text {
                id: path_label
                objectName: "update_label"
                Layout.fillWidth: true
                visible: root.controller.path_text.length > 0
                text: root.controller.path_text
                font.underline: true
                wrapMode: Text.WrapAnywhere
                color: path_area.containsMouse ? ZVStyle.ORANGE : ZVStyle.FONT_COLOR_LABEL
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
                MouseArea {
                    id: path_area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: containsMouse ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: root.controller.show_path()
                }
            }
            ProgressBar {
                objectName: "software_update_progress"
                Layout.fillWidth: true
                visible: root.controller.progress_shown
                from: 0
                to: Math.max(1, root.controller.progress_max)
                value: root.controller.progress_value
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ZVStyle.INTER_H_LINE_BORDER
                CheckBox {
                    objectName: "software_update_notify"
                    checked: root.controller.notify
                    onToggled: root.controller.notify = checked
                }
                Text {
                    Layout.fillWidth: true
                    text: "Notify me of updates at start"
                    color: ZVStyle.LITE_TEXT_GRAY
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                }
                ZVButton {
                    objectName: "software_update_download"
                    visible: root.controller.download_shown
                    enabled: root.controller.download_enabled
                    text: "Download"
                    onClicked: root.controller.download_update()
                }
                Item {
                    // The spacer before the run button.
                    visible: root.controller.run_button.length > 0
                    width: ZVStyle.INTER_V_LINE_BORDER
                }
                ZVButton {
                    objectName: "software_update_run"
                    visible: root.controller.run_button.length > 0
                    enabled: root.controller.run_enabled
                    text: root.controller.run_button === "installer" ? "Run installer" : "Show file"
                    onClicked: root.controller.run_installer()
                }
            }
        }
    }
}
