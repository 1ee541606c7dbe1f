// The jaw of a second-line arm: the part fitted, its zeroing current, and whether its limits are
// the jaw's defaults. The payload interface and the newer cable cutter are confirmed first.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Jaw Selection"

    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Jaw" }
        TypeSpinner {
            objectName: "jaw_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.jaw_names : []
            current_text: root.ready && root.controller.jaw_name !== "" ? root.controller.jaw_name : "-"
            onChosen: (text) => root.controller.set_jaw_type(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Zeroing current" }
        TypeSpinner {
            objectName: "current_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.current_settings : []
            current_text: root.ready ? root.controller.jaw_current_setting : ""
            onChosen: (text) => root.controller.jaw_current_setting = text
        }
        ZVButton {
            objectName: "zero_jaws_btn"
            enabled: root.ready && !root.controller.zero_jaws_disabled
            text: "Zero Jaws"
            onClicked: root.controller.zero_jaws()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "limit_label"
            Layout.fillWidth: true
            text: root.ready && root.controller.limit_msg !== "" ? root.controller.limit_msg : "Checking limits..."
            wrapMode: Text.WordWrap
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        ZVButton {
            objectName: "reset_limits_btn"
            enabled: root.ready && !root.controller.reset_limits_disabled
            text: "Reset to Default Limits"
            onClicked: root.controller.reset_default_limits()
        }
    }

    // The confirmations are drawn over the whole window, not inside the card.
    property Item payload_view: MorvicPayloadModalView {
        objectName: "MorvicPayloadModalView"
        parent: root.Window.window ? root.Window.window.contentItem : null
        visible: root.ready && root.controller.dialog === "payload"
        onConfirmed: root.controller.accept_dialog()
        onCancelled: root.controller.cancel_dialog()
    }
    property Item cutter_view: MorvicCutterModalView {
        objectName: "MorvicCutterModalView"
        parent: root.Window.window ? root.Window.window.contentItem : null
        visible: root.ready && root.controller.dialog === "cutter"
        onConfirmed: root.controller.accept_dialog()
        onCancelled: root.controller.cancel_dialog()
    }
}
