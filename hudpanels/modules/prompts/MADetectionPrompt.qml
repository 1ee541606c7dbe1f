// A master-arm adapter plugged in without a master arm on its port: connect it, or connect it and
// follow the autoconnect tour.
import QtQuick
import zvstyle_v3

PromptFrame {
    id: root

    property QtObject controller: null

    objectName: "MADetectionPrompt"
    title: "Master arm detected"
    text: controller ? "A master arm " + controller.prompt_sn + " is plugged in on " + controller.port_name
                       + " but not connected." : ""

    buttons: [
        ZVButton {
            objectName: "connect_button"
            text: "Connect"
            onClicked: if (root.controller) root.controller.connect_master_arm()
        },
        ZVButton {
            objectName: "autoconnect_button"
            text: "Autoconnect"
            onClicked: if (root.controller) root.controller.autoconnect()
        },
        ZVButton {
            objectName: "dismiss_button"
            text: "Dismiss"
            onClicked: if (root.controller) root.controller.dismiss()
        }
    ]
}
