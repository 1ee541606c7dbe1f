// The gamepad picture of the controller setup: the pad's drawing with one layer per part, lit
// while that part is pressed. The layers follow the pad's raw codes (GamepadMaskedImage).
import QtQuick
import hc_controllers

GamepadMaskedImageBase {
    id: root
    implicitWidth: 600
    implicitHeight: 400

    property url source_gamepad: "../Graphics/gamepad/gamepad.png"
    property url source_btn_east: "../Graphics/gamepad/btn_east.png"
    property url source_btn_north: "../Graphics/gamepad/btn_north.png"
    property url source_btn_west: "../Graphics/gamepad/btn_west.png"
    property url source_btn_south: "../Graphics/gamepad/btn_south.png"
    property url source_btn_start: "../Graphics/gamepad/btn_start.png"
    property url source_btn_select: "../Graphics/gamepad/btn_select.png"
    property url source_btn_tl: "../Graphics/gamepad/btn_tl.png"
    property url source_btn_tr: "../Graphics/gamepad/btn_tr.png"
    property url source_btn_thumbl: "../Graphics/gamepad/btn_thumbl.png"
    property url source_btn_thumbr: "../Graphics/gamepad/btn_thumbr.png"
    property url source_dpad_left: "../Graphics/gamepad/dpad_left.png"
    property url source_dpad_right: "../Graphics/gamepad/dpad_right.png"
    property url source_dpad_up: "../Graphics/gamepad/dpad_up.png"
    property url source_dpad_down: "../Graphics/gamepad/dpad_down.png"
    property url source_abs_z: "../Graphics/gamepad/abs_z.png"
    property url source_abs_rz: "../Graphics/gamepad/abs_rz.png"
    property url source_abs_x_pos: "../Graphics/gamepad/abs_x_pos.png"
    property url source_abs_x_neg: "../Graphics/gamepad/abs_x_neg.png"
    property url source_abs_y_pos: "../Graphics/gamepad/abs_y_pos.png"
    property url source_abs_y_neg: "../Graphics/gamepad/abs_y_neg.png"
    property url source_abs_rx_pos: "../Graphics/gamepad/abs_rx_pos.png"
    property url source_abs_rx_neg: "../Graphics/gamepad/abs_rx_neg.png"
    property url source_abs_ry_pos: "../Graphics/gamepad/abs_ry_pos.png"
    property url source_abs_ry_neg: "../Graphics/gamepad/abs_ry_neg.png"

    Image {
        anchors.fill: parent
        source: root.source_gamepad
        smooth: true
    }

    Repeater {
        model: ["btn_east", "btn_north", "btn_west", "btn_south", "btn_start", "btn_select", "btn_tl", "btn_tr",
                "btn_thumbl", "btn_thumbr", "dpad_left", "dpad_right", "dpad_up", "dpad_down", "abs_z", "abs_rz",
                "abs_x_pos", "abs_x_neg", "abs_y_pos", "abs_y_neg", "abs_rx_pos", "abs_rx_neg", "abs_ry_pos",
                "abs_ry_neg"]
        delegate: GamepadMaskedImageLayer {
            required property string modelData
            objectName: modelData
            anchors.fill: parent
            source: root["source_" + modelData]
            pressed: root.pressed_layers.indexOf(modelData) >= 0
        }
    }
}
