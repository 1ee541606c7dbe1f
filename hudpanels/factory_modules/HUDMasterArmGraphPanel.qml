// The master-arm tools: the chosen master arm's four demand graphs, its pause and preset
// indicators, mode commands, its position scales and slave-id table with their presets, the
// to-all commands and zeroing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.parametergraph

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property QtObject ma: controller ? controller.graph : null

    objectName: "HUDMasterArmGraphPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "horizontal"
    spacing: 8
    width: 880
    height: 600
    implicitWidth: width
    implicitHeight: height

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Indicator: Rectangle {
        property QtObject status: null
        Layout.fillWidth: true
        implicitHeight: 24
        radius: 3
        color: status ? status.colour : "transparent"
        border.color: ZVStyle.LIGHT_BLUE_GRAY
        Text {
            anchors.fill: parent
            anchors.leftMargin: 4
            verticalAlignment: Text.AlignVCenter
            text: parent.status ? parent.status.text : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            elide: Text.ElideRight
        }
    }
    component Small: ZVButton {
        implicitWidth: 96
        implicitHeight: 26
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    GridLayout {
        Layout.preferredWidth: 470
        Layout.fillHeight: true
        // A long graph title ends at the graphs' edge, never under the controls.
        clip: true
        columns: 2
        rowSpacing: 4
        columnSpacing: 4
        PacketGraph { objectName: "ma_velocity_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.ma ? root.ma.velocity_graph : null }
        PacketGraph { objectName: "ma_relative_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.ma ? root.ma.relative_position_graph : null }
        PacketGraph { objectName: "ma_indexed_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.ma ? root.ma.indexed_position_graph : null }
        PacketGraph { objectName: "ma_position_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.ma ? root.ma.position_graph : null }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 5

        RowLayout {
            Caption { text: "Master arm" }
            ComboBox {
                objectName: "ma_choice"
                Layout.fillWidth: true
                model: root.ma ? root.ma.master_arm_names : []
                currentIndex: root.ma ? root.ma.master_arm_names.indexOf(root.ma.master_arm_name) : -1
                onActivated: root.ma.choose_master_arm(currentText)
            }
            Small { text: "Close"; implicitWidth: 64; onClicked: if (root.controller) root.controller.close_panel() }
        }
        Indicator { objectName: "ma_pause"; status: root.ma ? root.ma.pause_indicator : null }
        Indicator { objectName: "ma_preset_go"; status: root.ma ? root.ma.preset_go_indicator : null }
        Indicator { objectName: "ma_preset_cap"; status: root.ma ? root.ma.preset_capture_indicator : null }

        Caption { text: "Mode"; font.bold: true }
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Small { text: "Standby"; onClicked: root.ma.send_mode(0) }
            Small { text: "Velocity"; onClicked: root.ma.send_mode(3) }
            Small { text: "Position"; onClicked: root.ma.send_mode(2) }
            Small { text: "Indexed"; onClicked: root.ma.send_mode(19) }
            Small { text: "Pos-Vel"; onClicked: root.ma.send_mode(28) }
            Small { text: "Relative"; onClicked: root.ma.send_mode(18) }
        }

        Caption { text: "Position scales"; font.bold: true }
        RowLayout {
            spacing: 2
            Repeater {
                model: 8
                TextField {
                    required property int index
                    objectName: "ma_pos_scale_" + index
                    Layout.preferredWidth: 44
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    text: root.ma ? root.ma.pos_scale[index] : ""
                    onEditingFinished: if (!root.ma.set_pos_scale_text(index, text)) text = root.ma.pos_scale[index]
                }
            }
        }
        RowLayout {
            Small { text: "Read"; onClicked: root.ma.read_pos_scale() }
            Small { text: "Send"; enabled: root.ma && !root.ma.busy; onClicked: root.ma.send_pos_scale() }
        }

        Caption { text: "Slave device ids"; font.bold: true }
        RowLayout {
            spacing: 2
            Repeater {
                model: 8
                TextField {
                    required property int index
                    objectName: "ma_ext_id_" + index
                    Layout.preferredWidth: 44
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    text: root.ma ? root.ma.ext_device_ids[index] : ""
                    onEditingFinished: if (!root.ma.set_ext_device_id_text(index, text)) text = root.ma.ext_device_ids[index]
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Small { text: "Read"; onClicked: root.ma.read_ext_device_ids() }
            Small { text: "Send"; enabled: root.ma && !root.ma.busy; onClicked: root.ma.send_ext_device_ids() }
            Small { text: "7 fn"; enabled: root.ma && !root.ma.busy; onClicked: root.ma.set_7fn() }
            Small { text: "5 fn probe"; enabled: root.ma && !root.ma.busy; onClicked: root.ma.set_5fn_probe() }
            Small { text: "5 fn HS1"; enabled: root.ma && !root.ma.busy; onClicked: root.ma.set_5fn_HS1() }
        }
        Text {
            objectName: "ma_table_status"
            Layout.fillWidth: true
            text: root.ma ? ZVStyle.markup(root.ma.table_status) : ""
            textFormat: Text.RichText
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            wrapMode: Text.Wrap
        }

        Caption { text: "All devices"; font.bold: true }
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Small { text: "Factory"; onClicked: root.ma.all_factory_mode() }
            Small { text: "Save"; onClicked: root.ma.all_save() }
            Small { text: "Standby"; onClicked: root.ma.all_standby() }
            Small { text: "Zero joints"; onClicked: root.ma.zero_joints() }
        }
        Item { Layout.fillHeight: true }
    }
}
