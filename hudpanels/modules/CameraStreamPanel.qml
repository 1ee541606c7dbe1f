// The Tools menu's camera card: the overlay's switch, the stream's address (password masked), the
// roll compensation with its offset in degrees and the arm it follows, and what the player says
// when the stream does not play.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "CameraStreamPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 2.4
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 110
    }
    component Field: TextField {
        Layout.fillWidth: true
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        color: enabled ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: "Camera Streaming"
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_H2
            font.bold: true
        }
        Caption { text: "Show"; Layout.preferredWidth: -1 }
        Switch {
            objectName: "enable_switch"
            enabled: root.ready
            checked: root.ready && root.controller.overlay_enabled
            onToggled: {
                root.controller.set_overlay_enabled(checked)
                checked = Qt.binding(() => root.ready && root.controller.overlay_enabled)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Stream address" }
        Field {
            id: source_field
            objectName: "source_field"
            enabled: root.ready
            text: root.ready ? root.controller.video_source : ""
            onEditingFinished: if (root.ready) root.controller.set_video_source(text)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Level horizon" }
        Switch {
            objectName: "rotate_switch"
            enabled: root.ready && root.controller.overlay_enabled
            checked: root.ready && root.controller.rotate_enabled
            onToggled: {
                root.controller.set_rotate_enabled(checked)
                checked = Qt.binding(() => root.ready && root.controller.rotate_enabled)
            }
        }
        Item { Layout.fillWidth: true }
        Caption { text: "Offset (deg)"; Layout.preferredWidth: -1 }
        Field {
            objectName: "offset_field"
            Layout.fillWidth: false
            Layout.preferredWidth: 90
            enabled: root.ready
            text: root.ready ? root.controller.offset : ""
            onEditingFinished: {
                if (!root.ready)
                    return
                root.controller.set_offset(text)
                text = Qt.binding(() => root.ready ? root.controller.offset : "")
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Arm" }
        TypeSpinner {
            objectName: "product_spinner"
            Layout.fillWidth: true
            enabled: root.ready && root.controller.overlay_enabled
            model: root.ready ? root.controller.product_names : []
            current_text: root.ready ? root.controller.product_name : ""
            onPressedChanged: if (pressed && root.ready) root.controller.refresh_products()
            onChosen: (text) => root.controller.set_product(text)
        }
    }

    Text {
        objectName: "stream_message"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.message : ""
        wrapMode: Text.Wrap
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
