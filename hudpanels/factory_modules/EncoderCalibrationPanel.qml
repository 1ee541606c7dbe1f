// The encoder console: the wrapper the factory tab places, holding the modal console. Closed by
// the operator it tells the wrapper, which puts the factory button back.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null

    objectName: "EncoderCalibrationPanel"
    implicitWidth: 1
    implicitHeight: 1

    Connections {
        target: root.controller
        function onModal_openChanged() {
            if (root.controller.modal_open)
                popup.open()
            else
                popup.close()
        }
    }
    Component.onCompleted: if (controller && controller.modal_open) popup.open()
    onControllerChanged: if (controller && controller.modal_open) popup.open()

    Popup {
        id: popup
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: 460
        height: parent ? Math.min(520, parent.height - 40) : 520
        padding: 10
        onClosed: if (root.controller && root.controller.modal_open) root.controller.modal_dismissed()
        background: Rectangle {
            color: ZVStyle.HR_NAVY_OPAQUE
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.LIGHT_BLUE_GRAY
        }
        JointConsoleView {
            anchors.fill: parent
            joint: root.controller ? root.controller.modal : null
            full: false
        }
    }
}
