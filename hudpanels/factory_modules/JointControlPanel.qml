// The docked joint control panel of the factory tab.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "JointControlPanel"
    implicitWidth: 430
    implicitHeight: 560

    JointConsoleView {
        anchors.fill: parent
        anchors.margins: 10
        joint: root.controller ? root.controller.joint : null
        full: true
    }
}
