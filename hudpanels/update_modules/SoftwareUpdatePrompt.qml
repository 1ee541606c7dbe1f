// The help panel's prompt offering a newer station version. Its controller is a
// SoftwareUpdatePrompt.
import QtQuick
import zvstyle_v3
import "../modules/prompts"

PromptFrame {
    id: root

    property QtObject controller: null

    objectName: "SoftwareUpdatePrompt"
    title: "Update available"
    text: controller ? "Halcyra Control " + controller.version + " is available." : ""

    buttons: [
        ZVButton {
            objectName: "update_open"
            text: "Update"
            onClicked: if (root.controller) root.controller.open_update_modal()
        },
        ZVButton {
            objectName: "update_later"
            text: "Later"
            onClicked: if (root.controller) root.controller.on_later()
        }
    ]
}
