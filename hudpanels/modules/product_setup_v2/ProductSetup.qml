// The devices menu's card of one product: name, connection, line and type, the simulator switch,
// soft reset and removal; its expanded part lists the setup modules of the product's class in the
// table's order, each drawn by its own layout file.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import ".."
import "../.." as Hud

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "ProductSetup"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.6
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 110
    }

    Text {
        text: "Device Setup"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Name" }
        TextField {
            id: name_field
            objectName: "name_input"
            Layout.fillWidth: true
            Hud.TutorialSteps { names: ["DeviceNameDeviceSetupTutorial"] }
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            color: ZVStyle.WHITE
            text: root.ready ? root.controller.product_name : ""
            onEditingFinished: if (root.ready) {
                root.controller.set_product_name(text)
                text = Qt.binding(() => root.ready ? root.controller.product_name : "")
            }
            background: Rectangle {
                implicitHeight: ZVStyle.LINE_HEIGHT
                color: ZVStyle.BUTTON_GRAY
                border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                radius: ZVStyle.BUTTON_RADIUS
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Connection" }
        TypeSpinner {
            objectName: "port_spinner"
            Layout.fillWidth: true
            Hud.TutorialSteps { names: ["DevicePortDeviceSetupTutorial"] }
            model: root.ready ? root.controller.port_list : []
            current_text: root.ready ? root.controller.product_port_name : ""
            onChosen: (text) => root.controller.set_port(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Product line" }
        TypeSpinner {
            objectName: "line_spinner"
            Layout.fillWidth: true
            Hud.TutorialSteps { names: ["DeviceLineSetupTutorial"] }
            model: root.ready ? root.controller.product_line_list : []
            current_text: root.ready ? root.controller.product_line_str : ""
            onChosen: (text) => root.controller.set_line(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Type" }
        TypeSpinner {
            objectName: "type_spinner"
            Layout.fillWidth: true
            Hud.TutorialSteps { names: ["DeviceTypeDeviceSetupTutorial"] }
            model: root.ready ? root.controller.product_class_list : []
            current_text: root.ready ? root.controller.product_type_str : ""
            onChosen: (text) => root.controller.set_type(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Simulator" }
        ZVButton {
            objectName: "simulator_btn"
            Layout.fillWidth: true
            Hud.TutorialSteps { names: ["SimulationModeSetupTutorial"] }
            text: root.ready && root.controller.simulator_enabled ? "Simulator On" : "Simulator Off"
            text_color: root.ready && root.controller.simulator_enabled ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.set_simulator(!root.controller.simulator_enabled)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "soft_reset_btn"
            Layout.fillWidth: true
            text: "Soft Reset"
            onClicked: root.controller.soft_reset()
        }
        ZVButton {
            objectName: "remove_btn"
            Layout.fillWidth: true
            text: "Remove Device"
            onClicked: root.controller.remove_product()
        }
    }
    Text {
        objectName: "note_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.note.text : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    ZVButton {
        objectName: "expand_btn"
        Layout.fillWidth: true
        enabled: root.ready && root.controller.expanded_enabled
        text: root.ready && root.controller.expanded ? "Hide Setup Modules" : "Show Setup Modules"
        onClicked: root.controller.set_expanded(!root.controller.expanded)
    }
    ColumnLayout {
        objectName: "expanded_box"
        Layout.fillWidth: true
        visible: root.ready && root.controller.expanded
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Repeater {
            model: root.ready && root.controller.expanded_box ? root.controller.expanded_box.modules : []
            delegate: Loader {
                required property var modelData
                Layout.fillWidth: true
                // As tall as the module wants to be now, also after it shrank.
                Layout.preferredHeight: item ? item.implicitHeight : 0
                source: "../../../" + modelData.layout
                onLoaded: item.controller = modelData
            }
        }
    }
}
