// The guides: each button starts a tour over the live screen.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import help_panels

ColumnLayout {
    id: root

    property QtObject controller: null

    objectName: "GuidesLayout"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    Text {
        Layout.fillWidth: true
        text: "Step-by-step tours over the station's own screens."
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    ZVButton {
        objectName: "open_device_setup"
        Layout.fillWidth: true
        text: "Device setup"
        onClicked: if (root.controller) root.controller.open_device_setup()
        HelpLayer.help_name: "Device setup guide"
        HelpLayer.help_text: "Walks through adding a connection and an arm."
    }
    ZVButton {
        objectName: "open_master_arm_setup"
        Layout.fillWidth: true
        text: "Master arm setup"
        onClicked: if (root.controller) root.controller.open_master_arm_setup()
        HelpLayer.help_name: "Master arm setup guide"
        HelpLayer.help_text: "Walks through connecting and pairing a master arm."
    }
    ZVButton {
        objectName: "start_halcyra_control_tour"
        Layout.fillWidth: true
        text: "Station tour"
        onClicked: if (root.controller) root.controller.start_halcyra_control_tour()
        HelpLayer.help_name: "Station tour"
        HelpLayer.help_text: "A tour of the main screen."
    }
    Item { Layout.fillHeight: true }
}
