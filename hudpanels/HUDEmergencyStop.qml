// The emergency stop: a large button that is down while the stop is engaged. Its presses are
// taken ahead of everything else in the window (EmergencyStopTouchArea), so no overlay can keep
// the operator from it. In simulator mode it blinks blue.
import QtQuick
import zvstyle_v3
import hudpanels.templates as H

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool engaged: controller !== null && controller.button_state === "down"
    readonly property bool simulator: controller !== null && controller.simulator_enabled
    property color state_color: ZVStyle.HR_NAVY_OPAQUE
    property alias estop_button: button

    objectName: "HUDEmergencyStop"
    padding: ZVStyle.PANEL_BORDER
    background_color: state_color
    radius: ZVStyle.PANEL_RADIUS

    onSimulatorChanged: {
        if (simulator) {
            state_color = ZVStyle.SIM_BLUE
            sim_animation.start()
        } else {
            sim_animation.stop()
            state_color = ZVStyle.HR_NAVY_OPAQUE
        }
    }
    SequentialAnimation {
        id: sim_animation
        loops: Animation.Infinite
        ColorAnimation { target: root; property: "state_color"; to: ZVStyle.SIM_BLUE; duration: 500 }
        ColorAnimation { target: root; property: "state_color"; to: ZVStyle.BUTTON_GRAY; duration: 500 }
        ColorAnimation { target: root; property: "state_color"; to: ZVStyle.SIM_BLUE; duration: 500 }
        ColorAnimation { target: root; property: "state_color"; to: ZVStyle.BUTTON_GRAY; duration: 500 }
    }

    Rectangle {
        id: button
        objectName: "estop_button"
        implicitWidth: ZVStyle.ICON_SIZE * 1.6
        implicitHeight: ZVStyle.ICON_SIZE * 1.6
        radius: width / 2
        color: root.engaged ? ZVStyle.ORANGE : ZVStyle.HR_NAVY_90
        border.color: ZVStyle.STOP_RED
        border.width: ZVStyle.scaled(5)
        Image {
            anchors.centerIn: parent
            width: parent.width * 0.8
            height: width
            source: Qt.resolvedUrl("../Graphics/Emergency stop-84x84px.png")
            fillMode: Image.PreserveAspectFit
        }
    }
    H.EmergencyStopTouchArea {
        estop: root.controller
        button: button
    }
}
