// The docked joint control panel of the factory tab.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "JointControlPanel"
    padding: 10
    background_color: ZVStyle.HR_NAVY_OPAQUE
    radius: ZVStyle.PANEL_RADIUS

    JointConsoleView {
        Layout.preferredWidth: 430
        Layout.preferredHeight: 560
        joint: root.controller ? root.controller.joint : null
        full: true
    }
}
