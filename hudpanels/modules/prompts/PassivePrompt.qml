// Joints in passive mode, or a kinematics engine still booting; the override takes the joints out
// of passive mode, after a confirmation while the engine boots.
import QtQuick
import zvstyle_v3

PromptFrame {
    id: root

    property QtObject controller: null

    objectName: "PassivePrompt"
    title: "Passive joints"
    text: controller ? controller.help_label : ""

    buttons: [
        ZVButton {
            objectName: "override_button"
            text: "Override"
            onClicked: if (root.controller) root.controller.open_modal_override()
        }
    ]

    // Drawn over the whole window, not inside the help panel.
    property Item override_view: OverrideModalView {
        objectName: "OverrideModalView"
        parent: root.Window.window ? root.Window.window.contentItem : root
        visible: root.controller ? root.controller.override_dialog_open : false
        onConfirmed: root.controller.confirm_override()
        onCancelled: root.controller.cancel_override()
    }
}
