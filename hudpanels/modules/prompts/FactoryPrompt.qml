// A second-line arm whose compute board is in factory mode: collision avoidance is off.
import QtQuick
import zvstyle_v3

PromptFrame {
    id: root

    property QtObject controller: null

    objectName: "FactoryPrompt"
    title: "Compute board in factory mode"
    text: controller ? controller.prompt_text : ""
}
