// The Display menu's "General" page: the feedback monitor panel over the main screen, following
// the selected arm.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "DisplaySettings"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH
    implicitWidth: width

    Text {
        text: "General Display Settings"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    CheckBoxWithText {
        id: feedback_switch
        objectName: "feedback_switch"
        Layout.fillWidth: true
        text: "Feedback monitor"
        checked: root.controller ? root.controller.feedback_enabled : false
    }
    Connections {
        target: feedback_switch.checkbox
        function onToggled() {
            if (root.controller)
                root.controller.feedback_enabled = feedback_switch.checkbox.checked
        }
    }
}
