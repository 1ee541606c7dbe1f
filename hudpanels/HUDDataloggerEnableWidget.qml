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
        // "Logging" only while the loggers write; "Record" while they wait for a press; otherwise
        // why they do not write.
        text: root.controller !== null ? root.controller.text : "Record"
        expanded_text: text
        caption_color: root.controller !== null && root.controller.fault
                       ? ZVStyle.WARNING_RED : (checked ? ZVStyle.WHITE : ZVStyle.LITE_TEXT_GRAY)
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
