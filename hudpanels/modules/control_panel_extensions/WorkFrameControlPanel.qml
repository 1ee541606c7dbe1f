// The work-frame panel: the frame's position (typed in millimetres) and orientation (degrees),
// Set (then Modify while it is set) and Reset or Zero, which put it back at the measured pose.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null && controller.has_product
    readonly property bool editable: ready && !controller.axis_set

    objectName: "WorkFrameControlPanel"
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
    // One value of the frame, shown with one decimal (positions in millimetres).
    component Value: TextField {
        id: field
        property string name: ""
        property real value: 0
        objectName: name + "_input"
        Layout.fillWidth: true
        enabled: root.editable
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
        text: "Work frame"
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
        Value { name: "w_x"; value: root.controller ? root.controller.w_x * 1000 : 0 }
        Caption { text: "roll" }
        Value { name: "w_roll"; value: root.controller ? root.controller.w_roll : 0 }
        Caption { text: "y" }
        Value { name: "w_y"; value: root.controller ? root.controller.w_y * 1000 : 0 }
        Caption { text: "pitch" }
        Value { name: "w_pitch"; value: root.controller ? root.controller.w_pitch : 0 }
        Caption { text: "z" }
        Value { name: "w_z"; value: root.controller ? root.controller.w_z * 1000 : 0 }
        Caption { text: "yaw" }
        Value { name: "w_yaw"; value: root.controller ? root.controller.w_yaw : 0 }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "set_button"
            Layout.fillWidth: true
            text: root.controller ? root.controller.set_button_text : "Set"
            enabled: root.ready
            onClicked: root.controller.axis_set ? root.controller.modify_axis() : root.controller.set_axis()
        }
        ZVButton {
            objectName: "reset_button"
            Layout.fillWidth: true
            text: root.controller ? root.controller.reset_button_text : "Reset"
            enabled: root.ready
            onClicked: root.controller.reset_zero ? root.controller.reset_axis() : root.controller.zero_axis()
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
