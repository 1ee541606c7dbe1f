// The operator's obstacles of a kinematics arm: the configuration on the arm, named
// configurations saved, loaded, removed, imported and exported, and the obstacles' own editing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Obstacles"

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 105
    }

    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Loaded" }
        TypeSpinner {
            objectName: "configuration_selector"
            Layout.fillWidth: true
            enabled: root.ready && !root.controller.busy
            model: root.ready ? root.controller.obstacle_configurations_list : []
            current_text: root.ready ? root.controller.loaded_configuration : ""
            onPressedChanged: if (pressed && root.ready) root.controller.selector_opened()
            onChosen: (text) => root.controller.select(text)
        }
    }
    ModuleField {
        id: name_field
        objectName: "configuration_name_input"
        caption: "Name"
        value: root.ready ? root.controller.name : ""
        onAccepted: (text) => root.controller.name = text
    }
    RowLayout {
        Layout.fillWidth: true
        FlashingButton {
            objectName: "save_configuration_btn"
            Layout.fillWidth: true
            text: "Save"
            enabled: root.ready && root.controller.save_button_enabled
            animation_running: root.ready && root.controller.save_button_flashing
            onClicked: {
                root.controller.name = name_field.field.text
                root.controller.save()
            }
        }
        ZVButton {
            objectName: "remove_configuration_btn"
            Layout.fillWidth: true
            text: "Delete"
            enabled: root.ready && root.controller.loaded_configuration !== "No Configuration Loaded"
            onClicked: root.controller.remove(root.controller.loaded_configuration)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "import_configuration_btn"
            Layout.fillWidth: true
            text: "Import"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.import_configurations()
        }
        ZVButton {
            objectName: "export_configuration_btn"
            Layout.fillWidth: true
            text: "Export"
            onClicked: root.controller.export_configuration()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "Edit obstacles" }
        Switch {
            objectName: "edit_switch"
            checked: root.ready && root.controller.edit_enabled
            onToggled: {
                root.controller.edit_enabled = checked
                checked = Qt.binding(() => root.ready && root.controller.edit_enabled)
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "add_box_btn"
            Layout.fillWidth: true
            text: "Add Box"
            onClicked: root.controller.add_box_obstacle()
        }
        ZVButton {
            objectName: "add_cylinder_btn"
            Layout.fillWidth: true
            text: "Add Cylinder"
            onClicked: root.controller.add_cylinder_obstacle()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "remove_obstacle_btn"
            Layout.fillWidth: true
            text: "Remove"
            onClicked: root.controller.remove_selected_obstacle()
        }
    }
}
