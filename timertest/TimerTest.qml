// The timed demand test: the arm, the step duration, one row per joint and the run switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ColumnLayout {
    id: view

    property QtObject test: null

    spacing: 6
    implicitWidth: 720

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    RowLayout {
        Caption { text: "Timer test"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_H1 }
        Item { Layout.fillWidth: true }
        Caption { text: "Arm" }
        ComboBox {
            objectName: "timer_product"
            Layout.preferredWidth: 180
            enabled: view.test ? !view.test.running : false
            model: view.test ? view.test.product_names : []
            currentIndex: view.test ? Math.max(0, view.test.product_names.indexOf(view.test.product_name)) : 0
            onActivated: view.test.set_product_name(currentText)
        }
        Caption { text: "Step s" }
        TextField {
            Layout.preferredWidth: 60
            font.pixelSize: ZVStyle.FONT_SIZE_P
            text: view.test ? view.test.duration : ""
            onEditingFinished: view.test.set_duration_text(text)
        }
        ZVButton {
            objectName: "timer_run"
            implicitWidth: 90
            text: view.test && view.test.running ? "Stop" : "Start"
            onClicked: view.test.set_running(!view.test.running)
        }
    }
    Repeater {
        model: view.test ? view.test.rows : []
        delegate: RowLayout {
            required property var modelData
            visible: modelData.shown
            CheckBox {
                checked: modelData.enabled
                onToggled: modelData.set_enabled(checked)
            }
            Caption { text: modelData.title + " (" + modelData.device_id + ")"; Layout.preferredWidth: 110 }
            ComboBox {
                Layout.preferredWidth: 110
                enabled: view.test ? !view.test.running : false
                model: ["Vel", "Vel deg", "Pos", "Pos deg", "Openloop"]
                currentIndex: Math.max(0, model.indexOf(modelData.parameter))
                onActivated: modelData.set_parameter(currentText)
            }
            TextField {
                Layout.preferredWidth: 260
                font.pixelSize: ZVStyle.FONT_SIZE_P
                enabled: view.test ? !view.test.running : false
                text: modelData.values.join(", ")
                onEditingFinished: modelData.set_values_text(text)
            }
            Caption { text: modelData.index < 0 ? "-" : "step " + (modelData.index + 1); Layout.preferredWidth: 60 }
        }
    }
    Caption { text: view.test ? view.test.status : ""; color: "#ffa500" }
}
