// The arm control panel: the mode check boxes and the kinematics spinner, the slider of the mode's
// gain, the four position presets (held to run), the torque and grip limits, and in factory mode
// the open-loop and current modes. Everything follows the controller; the limits show what the
// boards hold, so a slider that was refused goes back.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property string slider_box: controller ? controller.slider_box : "velocity"

    // A mode check box: it shows the controller's state, and a press only asks the controller.
    component ModeCheck: CheckBoxWithText {
        id: mode_check
        property bool down: false
        signal chosen(bool asked_down)
        checked: down
        Connections {
            target: mode_check.checkbox
            function onToggled() {
                const asked = mode_check.checkbox.checked
                mode_check.checked = Qt.binding(() => mode_check.down)
                mode_check.chosen(asked)
            }
        }
    }

    objectName: "HUD3DArmControlPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    Text {
        text: root.controller && root.controller.product_name !== "" ? root.controller.product_name : "Arm control"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    // --- modes ---
    RowLayout {
        spacing: ZVStyle.INTER_H_LINE_BORDER
        ModeCheck {
            objectName: "velocity_check"
            text: "Velocity"
            down: root.controller !== null && root.controller.velocity_check === "down"
            onChosen: (down) => { if (root.controller) root.controller.choose_velocity(down) }
        }
        ModeCheck {
            objectName: "position_check"
            text: "Jog"
            down: root.controller !== null && root.controller.position_check === "down"
            onChosen: (down) => { if (root.controller) root.controller.choose_position(down) }
        }
        ModeCheck {
            objectName: "kinematics_check"
            text: "Kinematics"
            down: root.controller !== null && root.controller.kinematics_check === "down"
            onChosen: (down) => { if (root.controller) root.controller.choose_kinematics(down) }
        }
        TypeSpinner {
            objectName: "kinematics_spinner"
            model: root.controller ? root.controller.kinematics_entries : []
            current_text: root.controller ? root.controller.kinematics_text : ""
            onChosen: (text) => { if (root.controller) root.controller.update_from_kinematics_spinner(text) }
        }
    }

    // --- the slider area: the mode's gain ---
    SliderWithText {
        id: velocity
        objectName: "velocity_slider"
        visible: root.slider_box === "velocity"
        Layout.preferredWidth: 360
        text: "Speed %"
        label_width: 110
        min: 0
        max: 100
        value: root.controller ? root.controller.velocity_slider.velocity_value : 50
        onValueChanged: if (root.controller && visible) root.controller.velocity_slider.velocity_value = value
    }
    SliderWithText {
        id: current
        objectName: "current_slider"
        visible: root.slider_box === "current"
        Layout.preferredWidth: 360
        text: "Current mA"
        label_width: 110
        min: 0
        max: 2000
        step: 10
        value: root.controller ? root.controller.current_slider.current_value : 200
        onValueChanged: if (root.controller && visible) root.controller.current_slider.current_value = value
    }
    SliderWithText {
        id: increment
        objectName: "position_slider"
        visible: root.slider_box === "position"
        Layout.preferredWidth: 360
        text: "Step \u00b0"
        label_width: 110
        min: 0
        max: root.controller ? root.controller.position_increment_max : 15
        step: 0.5
        value: root.controller ? root.controller.position_slider.position_increment : 5
        onValueChanged: if (root.controller && visible) root.controller.position_slider.position_increment = value
    }

    // A value the controller changed moves its slider too.
    Connections {
        target: root.controller ? root.controller.velocity_slider : null
        function onVelocity_value_changed() { velocity.value = root.controller.velocity_slider.velocity_value }
    }
    Connections {
        target: root.controller ? root.controller.current_slider : null
        function onCurrent_value_changed() { current.value = root.controller.current_slider.current_value }
    }
    Connections {
        target: root.controller ? root.controller.position_slider : null
        function onPosition_increment_changed() { increment.value = root.controller.position_slider.position_increment }
    }

    // --- presets: held to run, let go to stop ---
    RowLayout {
        spacing: ZVStyle.INTER_H_LINE_BORDER
        Repeater {
            model: 4
            delegate: ZVButton {
                required property int index
                objectName: "preset_" + index
                text: root.controller ? root.controller.pos_preset_names[index] : "Preset " + index
                onPressed: if (root.controller) root.controller.pos_preset_go(index)
                onReleased: if (root.controller) root.controller.send_velocity_zero_to_all_joint()
                onCanceled: if (root.controller) root.controller.send_velocity_zero_to_all_joint()
            }
        }
    }

    // --- limits ---
    SliderWithText {
        id: torque
        objectName: "torque_slider"
        visible: root.controller !== null && root.controller.show_torque
        Layout.preferredWidth: 360
        text: "Torque %"
        label_width: 110
        value: root.controller ? root.controller.torque_value : 100
        onValue_release: (v) => { if (root.controller) root.controller.torque_release(v) }
    }
    SliderWithText {
        id: grip
        objectName: "grip_slider"
        Layout.preferredWidth: 360
        text: "Grip %"
        label_width: 110
        value: root.controller ? root.controller.grip_value : 100
        onValue_release: (v) => { if (root.controller) root.controller.grip_release(v) }
    }
    Connections {
        target: root.controller
        function onTorque_value_changed() { torque.value = root.controller.torque_value }
        function onGrip_value_changed() { grip.value = root.controller.grip_value }
    }

    // --- factory area ---
    ColumnLayout {
        objectName: "factory_area"
        visible: root.controller !== null && root.controller.factory_box_shown
        spacing: ZVStyle.INTER_V_LINE_BORDER
        RowLayout {
            spacing: ZVStyle.INTER_H_LINE_BORDER
            ModeCheck {
                objectName: "openloop_check"
                text: "Open loop"
                down: root.controller !== null && root.controller.factory_box.openloop_checked
                onChosen: (down) => { if (root.controller) root.controller.factory_box.choose_openloop(down) }
            }
            ModeCheck {
                objectName: "factory_current_check"
                text: "Current"
                down: root.controller !== null && root.controller.factory_box.current_checked
                onChosen: (down) => { if (root.controller) root.controller.factory_box.choose_current(down) }
            }
        }
        SliderWithText {
            Layout.preferredWidth: 360
            text: "Open loop %"
            label_width: 110
            value: root.controller ? root.controller.factory_box.velocity_value : 20
            onValueChanged: if (root.controller) root.controller.factory_box.velocity_value = value
        }
    }

    Text {
        objectName: "note"
        visible: text !== ""
        Layout.maximumWidth: 360
        wrapMode: Text.WordWrap
        text: root.controller ? root.controller.note : ""
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
