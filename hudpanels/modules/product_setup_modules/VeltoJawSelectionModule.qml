// The jaw of a first-line arm: which jaw is fitted, and the automatic calibration of its travel.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import ".."

ModuleFrame {
    id: root
    title: "Jaw Selection"

    // The first line's jaws, by name, and the end effector each one is.
    readonly property var jaw_names: ["Pincer Jaw", "Parallel Jaw", "Quad Jaw", "Cutter"]
    readonly property var jaw_values: [1, 2, 3, 4]

    RowLayout {
        Layout.fillWidth: true
        ModuleFrame.Caption { text: "Jaw" }
        TypeSpinner {
            objectName: "jaw_spinner"
            Layout.fillWidth: true
            model: root.jaw_names
            current_text: {
                const i = root.ready ? root.jaw_values.indexOf(root.controller.jaw_type) : -1
                return i >= 0 ? root.jaw_names[i] : "-"
            }
            onChosen: (text) => root.controller.jaw_type = root.jaw_values[root.jaw_names.indexOf(text)]
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "calibrate_btn"
            Layout.fillWidth: true
            enabled: root.ready && !root.controller.calibrating
            text: "Auto Calibrate"
            onClicked: root.controller.auto_calibrate()
        }
        ZVButton {
            objectName: "cancel_calibration_btn"
            Layout.fillWidth: true
            enabled: root.ready && root.controller.calibrating
            text: "Cancel"
            onClicked: root.controller.cancel_calibration()
        }
    }
    Text {
        objectName: "calibration_status_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.controller.calibration_status_text : ""
        color: root.ready && root.controller.calibrating ? ZVStyle.ORANGE : ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
