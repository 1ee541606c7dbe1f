// The factory parameter editor: board and connection selectors with the mode lamp, the mode,
// save and flash buttons, files and the production auto-save, the group filters and search,
// and the recycled list of packet rows with the comment tooltip and the FORMAT confirmation.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null
    // When a text field last lost its focus: Escape right after it stays in the editor.
    property double last_blur: 0

    objectName: "ConfigUI"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    focus: true

    onControllerChanged: if (controller) controller.on_layout()
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Escape && root.ready && Date.now() - root.last_blur > 100)
            root.controller.escape_released()
    }

    component Small: ZVButton {
        implicitWidth: contentItem.implicitWidth + 16
        implicitHeight: ZVStyle.LINE_HEIGHT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
    }
    component Caption: Text {
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
        verticalAlignment: Text.AlignVCenter
    }
    component Picker: ComboBox {
        implicitHeight: ZVStyle.LINE_HEIGHT
        font.pixelSize: ZVStyle.FONT_SIZE_SUB
    }

    // Connection, board, mode.
    RowLayout {
        spacing: 6
        Caption { text: "Connection" }
        Picker {
            objectName: "connection_selector"
            Layout.preferredWidth: 130
            model: root.ready ? root.controller.connection_names : []
            currentIndex: root.ready ? root.controller.connection_names.indexOf(root.controller.connection_name) : -1
            onActivated: (index) => root.controller.set_connection_from_name(textAt(index))
        }
        Caption { text: "Prefix" }
        Picker {
            objectName: "prefix_selector"
            Layout.preferredWidth: 60
            model: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"]
            currentIndex: root.ready ? root.controller.prefix : 0
            onActivated: (index) => root.controller.set_prefix(textAt(index))
        }
        Caption { text: "Board" }
        Picker {
            objectName: "device_selector"
            Layout.preferredWidth: 80
            model: root.ready ? root.controller.device_id_texts : []
            currentIndex: root.ready ? (root.controller.device_id % 16) - 1 : -1
            onActivated: (index) => root.controller.set_device_from_text(textAt(index))
        }
        Rectangle {
            objectName: "factory_lamp"
            width: 14; height: 14; radius: 7
            color: root.ready && root.controller.factory_lamp ? ZVStyle.WARNING_GREEN : ZVStyle.GRAY
        }
        Small { objectName: "mode"; text: root.ready ? root.controller.mode_name : "MODE"; onClicked: root.controller.do_factory_mode() }
        Small { objectName: "save"; text: "Save"; onClicked: root.controller.do_save_config() }
        Small { objectName: "factory_save"; text: "Factory save"; onClicked: root.controller.async_do_factory_save_config() }
        Small { objectName: "factory_save_all"; text: "Save 1-7"; onClicked: root.controller.async_do_factory_save_all_config() }
        Caption { objectName: "save_status"; text: root.ready ? root.controller.save_status : "" }
        Small { objectName: "load"; text: "LOAD"; onClicked: root.controller.do_load_config() }
        Small { objectName: "format"; text: "FORMAT"; onClicked: root.controller.do_format_flash() }
        Small { objectName: "control_off"; text: "Control off"; onClicked: root.controller.control_off() }
        Small { objectName: "zvss"; text: "ZVSS"; onClicked: root.controller.switch_to_zvss() }
        Small { objectName: "zvl"; text: "ZVL"; onClicked: root.controller.switch_to_zvl() }
    }
    // Files, auto-save and defaults.
    RowLayout {
        spacing: 6
        Small { objectName: "load_file"; text: "Open file"; onClicked: root.controller.load_file() }
        Small { objectName: "save_to_file"; text: "Save file"; onClicked: root.controller.save_to_file() }
        Picker {
            objectName: "recent_files"
            Layout.preferredWidth: 200
            displayText: root.ready && root.controller.current_file_name !== "" ? root.controller.current_file_name : "Recent files"
            model: root.ready ? root.controller.recent_files : []
            onActivated: (index) => root.controller.do_load_recent_file(textAt(index))
        }
        Small { objectName: "auto_folder"; text: root.ready && root.controller.auto_save_folder !== "" ? root.controller.auto_save_folder : "Auto-save folder"; onClicked: root.controller.get_auto_folder_path() }
        Picker {
            objectName: "auto_file_name"
            Layout.preferredWidth: 110
            model: root.ready ? root.controller.auto_save_file_names : []
            currentIndex: root.ready ? root.controller.auto_save_file_names.indexOf(root.controller.auto_save_file_name) : -1
            onActivated: (index) => root.controller.auto_save_file_name = textAt(index)
        }
        Small { objectName: "auto_save"; text: "Auto-save"; onClicked: root.controller.auto_get_and_save_file() }
        Caption { objectName: "auto_save_status"; text: root.ready ? root.controller.auto_save_status : "" }
        Small {
            objectName: "factory_default"; text: "Factory default"
            checkable: true
            checked: root.ready && root.controller.factory_default
            onToggled: root.controller.toggle_factory_default(checked)
        }
        Small {
            objectName: "sigfig_default"; text: "Sig. figures"
            checkable: true
            checked: root.ready && root.controller.sigfig
            onToggled: root.controller.toggle_sigfig_default(checked)
        }
    }
    // Group filters and search.
    Flow {
        Layout.fillWidth: true
        Layout.preferredWidth: 1240
        spacing: 4
        Repeater {
            model: root.ready ? root.controller.groups : []
            delegate: Small {
                required property var modelData
                objectName: "group_" + modelData.name
                text: modelData.text
                checked: root.ready && root.controller.group === modelData.name
                onClicked: {
                    if (modelData.name === "to send") root.controller.show_tx_only()
                    else if (modelData.name === "red") root.controller.show_mismatch()
                    else if (modelData.name === "not recvd") root.controller.show_not_received()
                    else if (modelData.name === "all") root.controller.show_all_packet_widgets()
                    else root.controller.show_p_group(modelData.name)
                }
            }
        }
        TextField {
            objectName: "search"
            width: 160
            height: ZVStyle.LINE_HEIGHT
            placeholderText: "search"
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
            text: root.ready ? root.controller.search_query : ""
            onTextEdited: root.controller.search_query = text
            Keys.onEscapePressed: (event) => { focus = false; root.last_blur = Date.now(); event.accepted = true }
        }
    }
    RowLayout {
        spacing: 6
        Small { objectName: "request_all"; text: "Request all"; enabled: root.ready && !root.controller.busy; onClicked: root.controller.request_all() }
        Small { objectName: "send_all"; text: "Send all"; enabled: root.ready && !root.controller.busy; onClicked: root.controller.send_all() }
        Small { objectName: "copy_all"; text: "Copy all"; onClicked: root.controller.copy_all() }
        Caption { text: root.ready && root.controller.busy ? root.controller.requests_left + " left" : "" }
        Caption { objectName: "message"; color: ZVStyle.WARNING_ORANGE; text: root.ready ? root.controller.message : "" }
    }
    Item {
        id: list_area
        Layout.fillWidth: true
        Layout.preferredWidth: 1240
        Layout.preferredHeight: 520
        clip: true

        ListView {
            id: rows
            objectName: "rows"
            anchors.fill: parent
            reuseItems: true
            spacing: 1
            model: root.ready ? root.controller.rows : []
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: PacketUI2 {
                required property var modelData
                width: rows.width - 14
                row: modelData
                onSend: root.controller.send_row(modelData)
                onHover: (comment, x, y) => { const p = mapToItem(list_area, x, y); tooltip.show_at(comment, p.x, p.y) }
                onLeave: tooltip.visible = false
                onTextFieldBlurred: root.last_blur = Date.now()
            }
        }
        // The comment of the field under the pointer: at most half the window wide, kept inside.
        Rectangle {
            id: tooltip
            objectName: "tooltip"
            visible: false
            z: 10
            color: ZVStyle.HR_NAVY_OPAQUE
            border.color: ZVStyle.LIGHT_BLUE_GRAY
            width: Math.min(tip_text.implicitWidth, root.Window.width / 2) + 10
            height: tip_text.height + 10
            function show_at(text, px, py) {
                tip_text.text = text
                x = px + 14 + width > list_area.width ? Math.max(0, px - width - 6) : px + 14
                y = Math.max(0, Math.min(py + 14, list_area.height - height))
                visible = true
            }
            Text {
                id: tip_text
                x: 5; y: 5
                width: Math.min(implicitWidth, root.Window.width / 2)
                wrapMode: Text.Wrap
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_SUB
            }
        }
        TapHandler { onTapped: tooltip.visible = false }
    }
    // FORMAT asks first and names the board.
    Popup {
        objectName: "confirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: root.ready && root.controller.confirm_text !== ""
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: ZVStyle.HR_NAVY_OPAQUE; border.color: ZVStyle.ORANGE; radius: ZVStyle.PANEL_RADIUS }
        contentItem: Column {
            spacing: 10
            Text {
                objectName: "confirm_text"
                text: root.ready ? root.controller.confirm_text : ""
                color: ZVStyle.WHITE
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            Row {
                spacing: 10
                Small { objectName: "confirm_yes"; text: "Format"; onClicked: root.controller.confirm(true) }
                Small { objectName: "confirm_no"; text: "Cancel"; onClicked: root.controller.confirm(false) }
            }
        }
    }
}
