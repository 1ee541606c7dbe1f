// A master arm whose configuration does not fit the arm it drives; the button writes the
// defaults of the arm's line.
import QtQuick
import zvstyle_v3

PromptFrame {
    id: root

    property QtObject controller: null

    objectName: "MasterArmPrompt"
    title: "Master arm configuration"
    text: controller ? controller.master_arm_name + " is not configured for " + controller.product_name
                       + ": its " + controller.reason + " are not the defaults of the arm's line. Autoconfigure writes "
                       + "those defaults into the master arm." : ""

    buttons: [
        ZVButton {
            objectName: "autoconfigure_button"
            text: "Autoconfigure"
            onClicked: if (root.controller) root.controller.autoconfigure()
        }
    ]
}
