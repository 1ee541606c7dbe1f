// The data-logging button: down and blinking while logging runs.
import QtQuick
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool logging: controller !== null && controller.button_state === "down"
    property alias enable_button: button

    objectName: "HUDDataloggerEnableWidget"
    visible: controller !== null && controller.on_screen

    SquareIconToggleButtonWithText {
        id: button
        text: "Logging"
        checkable: false
        checked: root.logging
        source: Qt.resolvedUrl("../Graphics/Datalogger-68x68px.png")
        onClicked: root.controller.run_stop_logging()
        SequentialAnimation on background_color {
            running: root.controller !== null && root.controller.blinking
            loops: Animation.Infinite
            onStopped: button.background_color = ZVStyle.HR_NAVY_90
            ColorAnimation { to: ZVStyle.ORANGE; duration: 500 }
            ColorAnimation { to: ZVStyle.HR_NAVY_90; duration: 500 }
            ColorAnimation { to: ZVStyle.ORANGE; duration: 500 }
            ColorAnimation { to: ZVStyle.HR_NAVY_90; duration: 500 }
        }
    }
}
