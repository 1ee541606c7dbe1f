// The display page's factory area: the collision-model view, which draws the selected first-line
// kinematics arm's Denavit-Hartenberg chain as the arm reports it.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ColumnLayout {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "FactoryDisplaySettings"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    Text {
        text: "Factory Display Settings"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        font.bold: true
    }
    CheckBoxWithText {
        id: collision_switch
        objectName: "collision_switch"
        Layout.fillWidth: true
        text: "Collision model (DH chain)"
        checked: root.ready ? root.controller.collision_enabled : false
    }
    Connections {
        target: collision_switch.checkbox
        function onToggled() {
            if (root.ready)
                root.controller.collision_enabled = collision_switch.checkbox.checked
            // A refused switch goes back off.
            collision_switch.checked = Qt.binding(() => root.ready ? root.controller.collision_enabled : false)
        }
    }
}
