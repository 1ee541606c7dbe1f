// The firmware update dialog of one product: the bundle choice, the status box, one progress
// block per runner and the start button. Its controller is an UpdateModal.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    required property QtObject controller

    anchors.centerIn: parent
    width: Math.min(ZVStyle.scaled(760), parent ? parent.width - 2 * ZVStyle.PANEL_BORDER : ZVStyle.scaled(760))
    height: Math.min(box.implicitHeight, parent ? parent.height - 2 * ZVStyle.PANEL_BORDER : box.implicitHeight)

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
                    objectName: "update_title"
                    Layout.fillWidth: true
                    text: root.controller.title
                    elide: Text.ElideRight
                    color: ZVStyle.WHITE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_H1
                    font.bold: true
                }
                ZVButton {
                    objectName: "update_close"
                    text: "Close"
                    enabled: !root.controller.bootloader_status && !root.controller.downloading
                    onClicked: root.controller._close_panel()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: ZVStyle.INTER_H_LINE_BORDER
                ComboBox {
                    id: choices
                    objectName: "update_choices"
                    Layout.fillWidth: true
                    model: root.controller.firmware_list
                    enabled: !root.controller.refresh_disable && !root.controller.bootloader_status
                    currentIndex: Math.max(0, root.controller.firmware_list.indexOf(root.controller.choice))
                    onActivated: (index) => root.controller.choose(choices.textAt(index))
                }
                ZVButton {
                    objectName: "update_refresh"
                    text: "Refresh"
                    enabled: !root.controller.refresh_disable && !root.controller.bootloader_status
                    onClicked: root.controller.update_firmware_list()
                }
                ZVButton {
                    objectName: "update_select_file"
                    text: "Select file"
                    enabled: !root.controller.bootloader_status
                    onClicked: root.controller._select_update_file()
                }
                ZVButton {
                    objectName: "update_download"
                    text: root.controller.downloading ? "Cancel download" : "Download"
                    enabled: !root.controller.bootloader_status
                    onClicked: root.controller.downloading ? root.controller.cancel_download() : root.controller.download()
                }
                ZVButton {
                    objectName: "update_clear_cache"
                    text: "Clear cache"
                    enabled: !root.controller.bootloader_status && !root.controller.downloading
                    onClicked: root.controller.clear_cached_updates()
                }
            }

            Loader {
                Layout.fillWidth: true
                Layout.preferredHeight: ZVStyle.scaled(150)
                source: "updatelayouts/StatusLayout.qml"
                onLoaded: item.status = root.controller.status
            }

            // The on-board computer's unknown host key: trusted only on the operator's word.
            RowLayout {
                objectName: "update_host_key"
                Layout.fillWidth: true
                spacing: ZVStyle.INTER_H_LINE_BORDER
                visible: root.controller.host_key.asking
                Text {
                    objectName: "update_host_key_fingerprint"
                    Layout.fillWidth: true
                    text: "The on-board computer at " + root.controller.host_key.host + " offers an unknown host key "
                          + root.controller.host_key.fingerprint + ". Trust it only if this is the arm's computer."
                    wrapMode: Text.Wrap
                    color: ZVStyle.WHITE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                }
                ZVButton {
                    objectName: "update_trust_host_key"
                    text: "Trust"
                    onClicked: root.controller.trust_host_key()
                }
                ZVButton {
                    objectName: "update_refuse_host_key"
                    text: "Refuse"
                    onClicked: root.controller.refuse_host_key()
                }
            }

            ScrollView {
                id: blocks
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(column.implicitHeight, ZVStyle.scaled(340))
                visible: root.controller.progress_layouts.length > 0
                clip: true
                contentWidth: availableWidth
                Column {
                    id: column
                    width: blocks.availableWidth
                    spacing: ZVStyle.INTER_V_LINE_BORDER
                    Repeater {
                        model: root.controller.progress_layouts
                        delegate: Loader {
                            required property QtObject modelData
                            width: column.width
                            source: "updatelayouts/UpdateProgressLayout.qml"
                            onLoaded: item.block = modelData
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: ZVStyle.INTER_H_LINE_BORDER
                ZVButton {
                    objectName: "update_details"
                    text: root.controller.status.verbose ? "Hide details" : "Show details"
                    onClicked: root.controller.toggle_details()
                }
                Item { Layout.fillWidth: true }
                ZVButton {
                    objectName: "update_start"
                    text: "Start update"
                    enabled: !root.controller._update_disabled
                    onClicked: root.controller._run_update()
                }
            }
        }
    }
}
