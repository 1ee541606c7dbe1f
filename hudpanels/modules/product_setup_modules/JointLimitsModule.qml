// Shows the arm's joint limits in the 3D view.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Joint Limits"
    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Show in 3D view" }
        ZVButton {
            objectName: "show_limits_btn"
            Layout.fillWidth: true
            text: root.ready && root.controller.show_limits ? "On" : "Off"
            text_color: root.ready && root.controller.show_limits ? ZVStyle.ORANGE : ZVStyle.WHITE
            onClicked: root.controller.show_limits = !root.controller.show_limits
        }
    }
}
