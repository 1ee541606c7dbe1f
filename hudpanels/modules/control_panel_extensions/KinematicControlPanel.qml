// The target-pose panel: the target's position (millimetres) and orientation (degrees), typed or
// taken from the dragged gizmo, Reset to the measured pose, and Go, which blinks once the target
// was dragged and waits to be pressed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null && controller.has_product

    objectName: "KinematicControlPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.2
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 40
    }
    // One value of the target: shows the controller's value with one decimal, hands typed text
    // back, and shows the value again when the controller refuses it.
    component Value: TextField {
        id: field
        property string name: ""
        property real value: 0
        objectName: name + "_input"
        Layout.fillWidth: true
        enabled: root.ready
        text: value.toFixed(1)
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        color: enabled ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
        background: Rectangle {
            implicitHeight: ZVStyle.LINE_HEIGHT
            color: ZVStyle.BUTTON_GRAY
            border.color: field.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
            radius: ZVStyle.BUTTON_RADIUS
        }
        onEditingFinished: {
            if (root.controller)
                root.controller.update_value(name, text)
            text = Qt.binding(() => field.value.toFixed(1))
        }
    }

    Text {
        text: "Target pose"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 4
        columnSpacing: ZVStyle.INTER_H_LINE_BORDER
        Caption { text: "x" }
        Value { name: "x"; value: root.controller ? root.controller.km_pos_x : 0 }
        Caption { text: "roll" }
        Value {
            name: "roll"
            value: root.controller ? root.controller.roll : 0
            enabled: root.ready && root.controller.rotation_enabled
        }
        Caption { text: "y" }
        Value { name: "y"; value: root.controller ? root.controller.km_pos_y : 0 }
        Caption { text: "pitch" }
        Value {
            name: "pitch"
            value: root.controller ? root.controller.pitch : 0
            enabled: root.ready && root.controller.rotation_enabled
        }
        Caption { text: "z" }
        Value { name: "z"; value: root.controller ? root.controller.km_pos_z : 0 }
        Caption { text: "yaw" }
        Value {
            name: "yaw"
            value: root.controller ? root.controller.yaw : 0
            enabled: root.ready && root.controller.rotation_enabled
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "reset_button"
            Layout.fillWidth: true
            text: "Reset"
            enabled: root.ready
            onClicked: root.controller.reset_moveable_axis()
        }
        FlashingButton {
            objectName: "go_button"
            Layout.fillWidth: true
            text: "Go"
            enabled: root.ready
            animation_running: root.controller ? root.controller.go_attention : false
            onClicked: root.controller.send_km_end_pos()
        }
    }
    Text {
        objectName: "note"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.controller ? root.controller.note : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.ORANGE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
