// The arm's STL mesh obstacle: the file shown, its pose and scale, the view and edit switches, and
// applying it to the arm or loading the arm's. An unknown host key of the arm's computer is shown
// with its fingerprint for the operator to trust or refuse.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Mesh Obstacle"

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 150
    }
    // Three fields of one kind (scale, position, rotation), each handed to the module by axis.
    component AxisRow: RowLayout {
        id: axis_row
        property string caption: ""
        property var values: [0, 0, 0]
        property string prefix: ""
        property int decimals: 1
        signal edited(int axis, string text)
        // Without a "-0.0" for a value that rounds to nothing.
        function shown(v) {
            return (Math.abs(v) < 0.5 * Math.pow(10, -decimals) ? 0 : Number(v)).toFixed(decimals)
        }
        Layout.fillWidth: true
        Caption { text: axis_row.caption; Layout.preferredWidth: 105 }
        Repeater {
            model: 3
            TextField {
                required property int index
                objectName: axis_row.prefix + index
                Layout.fillWidth: true
                Layout.preferredWidth: 40
                leftPadding: 4
                rightPadding: 4
                text: axis_row.shown(axis_row.values[index])
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
                color: ZVStyle.WHITE
                onEditingFinished: {
                    axis_row.edited(index, text)
                    text = Qt.binding(() => axis_row.shown(axis_row.values[index]))
                }
                background: Rectangle {
                    implicitHeight: ZVStyle.LINE_HEIGHT
                    color: ZVStyle.BUTTON_GRAY
                    border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                    radius: ZVStyle.BUTTON_RADIUS
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "mesh_status_label"
            Layout.fillWidth: true
            text: root.ready ? root.controller.mesh_status_string : ""
            wrapMode: Text.WrapAnywhere
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        Text {
            objectName: "triangles_label"
            text: root.ready && root.controller.num_triangles >= 0 ? root.controller.num_triangles + " triangles" : ""
            color: ZVStyle.FONT_COLOR_LABEL
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "open_mesh_btn"
            Layout.fillWidth: true
            text: "Open File"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.open_file()
        }
        ZVButton {
            objectName: "clear_mesh_btn"
            Layout.fillWidth: true
            text: "Clear"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.clear_mesh()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Caption { text: "View"; Layout.preferredWidth: 60 }
        Switch {
            objectName: "view_switch"
            checked: root.ready && root.controller.mesh_view_enabled
            onToggled: {
                root.controller.mesh_view_enabled = checked
                checked = Qt.binding(() => root.ready && root.controller.mesh_view_enabled)
            }
        }
        Caption { text: "Edit"; Layout.preferredWidth: 60 }
        Switch {
            objectName: "edit_switch"
            enabled: root.ready && root.controller.mesh_view_enabled
            checked: root.ready && root.controller.edit_mode_enabled
            onToggled: {
                root.controller.edit_mode_enabled = checked
                checked = Qt.binding(() => root.ready && root.controller.edit_mode_enabled)
            }
        }
    }
    AxisRow {
        caption: "Position (mm)"
        prefix: "position_input_"
        values: root.ready ? [root.controller.pos_x, root.controller.pos_y, root.controller.pos_z] : [0, 0, 0]
        onEdited: (axis, text) => root.controller.set_position(axis, text)
    }
    AxisRow {
        caption: "Rotation (deg)"
        prefix: "rotation_input_"
        values: root.ready ? [root.controller.rot_r, root.controller.rot_p, root.controller.rot_y] : [0, 0, 0]
        onEdited: (axis, text) => root.controller.set_rotation(axis, text)
    }
    AxisRow {
        caption: "Scale"
        prefix: "scale_input_"
        decimals: 3
        values: root.ready ? [root.controller.s_x, root.controller.s_y, root.controller.s_z] : [1, 1, 1]
        onEdited: (axis, text) => root.controller.set_scale(axis, text)
    }
    ModuleField {
        objectName: "scale_all_input"
        caption: "Scale (all)"
        value: ""
        onAccepted: (text) => root.controller.set_scale(3, text)
    }
    RowLayout {
        Layout.fillWidth: true
        FlashingButton {
            objectName: "apply_mesh_btn"
            Layout.fillWidth: true
            text: "Apply to Arm"
            enabled: root.ready && !root.controller.busy && !root.controller.host_key_question
            animation_running: root.ready && root.controller.apply_flashing
            onClicked: root.controller.apply()
        }
        ZVButton {
            objectName: "load_mesh_btn"
            Layout.fillWidth: true
            text: "Load from Arm"
            enabled: root.ready && !root.controller.busy && !root.controller.host_key_question
            onClicked: root.controller.load()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: root.ready && root.controller.host_key_question
        Text {
            objectName: "fingerprint_label"
            Layout.fillWidth: true
            text: root.ready ? "Host key " + root.controller.host_key_fingerprint : ""
            wrapMode: Text.WrapAnywhere
            color: ZVStyle.ORANGE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        ZVButton {
            objectName: "trust_host_key_btn"
            text: "Trust"
            onClicked: root.controller.trust_host_key()
        }
        ZVButton {
            objectName: "refuse_host_key_btn"
            text: "Refuse"
            onClicked: root.controller.refuse_host_key()
        }
    }
}
