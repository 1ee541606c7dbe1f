// The force-torque sensor panel: connection, device id and request frequency, the three forces
// and three torques coloured by magnitude, tare, the arrow switch and the arrow base's pose.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "FTSensorPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: 4

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        verticalAlignment: Text.AlignVCenter
    }
    component Field: TextField {
        Layout.preferredWidth: 70
        implicitHeight: ZVStyle.LINE_HEIGHT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component ValueCell: Rectangle {
        property alias text: label.text
        implicitWidth: 70
        implicitHeight: ZVStyle.LINE_HEIGHT
        radius: 3
        Caption {
            id: label
            anchors.centerIn: parent
        }
    }

    GridLayout {
        columns: 3
        columnSpacing: 6
        rowSpacing: 4
        Caption { text: "Connection" }
        ComboBox {
            objectName: "ft_connection"
            Layout.preferredWidth: 170
            model: root.controller ? root.controller.connection_names : []
            currentIndex: root.controller ? Math.max(0, root.controller.connection_names.indexOf(root.controller.connection_name)) : 0
            onActivated: root.controller.set_connection(currentText)
        }
        ZVButton {
            objectName: "ft_connect"
            implicitWidth: 110
            text: root.controller ? root.controller.connect_text : "Check"
            background_color: root.controller ? root.controller.connect_colour : ZVStyle.BUTTON_GRAY
            onClicked: root.controller.set_connection(root.controller.connection_name)
        }
        Caption { text: "Device ID" }
        Field {
            objectName: "ft_device_id"
            text: root.controller ? root.controller.device_id_text : ""
            onEditingFinished: {
                root.controller.set_device_id_text(text)
                text = Qt.binding(function() { return root.controller ? root.controller.device_id_text : "" })
            }
        }
        Item { implicitWidth: 1; implicitHeight: 1 }
        Caption { text: "Frequency (Hz)" }
        Field {
            objectName: "ft_frequency"
            text: root.controller ? root.controller.frequency_text : ""
            onEditingFinished: {
                root.controller.set_frequency_text(text)
                text = Qt.binding(function() { return root.controller ? root.controller.frequency_text : "" })
            }
        }
        Item { implicitWidth: 1; implicitHeight: 1 }
    }

    GridLayout {
        objectName: "ft_values"
        columns: 4
        columnSpacing: 4
        rowSpacing: 4
        Caption { text: "" }
        Caption { text: "x"; Layout.alignment: Qt.AlignHCenter }
        Caption { text: "y"; Layout.alignment: Qt.AlignHCenter }
        Caption { text: "z"; Layout.alignment: Qt.AlignHCenter }
        Caption { text: "Force" }
        Repeater {
            model: 3
            delegate: ValueCell {
                required property int index
                text: root.controller ? root.controller.force_texts[index] : "0.00"
                color: root.controller ? root.controller.force_colours[index] : "transparent"
            }
        }
        Caption { text: "Torque" }
        Repeater {
            model: 3
            delegate: ValueCell {
                required property int index
                text: root.controller ? root.controller.torque_texts[index] : "0.00"
                color: root.controller ? root.controller.torque_colours[index] : "transparent"
            }
        }
    }

    RowLayout {
        spacing: 6
        ZVButton {
            objectName: "ft_tare"
            implicitWidth: 90
            text: "Tare"
            onClicked: root.controller.tare()
        }
        ZVButton {
            objectName: "ft_arrow"
            implicitWidth: 120
            text: root.controller && root.controller.arrow_shown ? "Hide arrow" : "Show arrow"
            onClicked: root.controller.toggle_force_vector(!root.controller.arrow_shown)
        }
        CheckBox {
            objectName: "ft_always_show"
            checked: root.controller ? root.controller.always_show : false
            onToggled: root.controller.always_show = checked
        }
        Caption { text: "Keep when hidden" }
    }

    GridLayout {
        columns: 4
        columnSpacing: 4
        rowSpacing: 4
        Caption { text: "Base position (m)" }
        Repeater {
            model: 3
            delegate: Field {
                required property int index
                text: root.controller ? root.controller.base_position_texts[index] : ""
                onEditingFinished: root.controller.set_base_position(index, text)
            }
        }
        Caption { text: "Base rotation (°)" }
        Repeater {
            model: 3
            delegate: Field {
                required property int index
                text: root.controller ? root.controller.base_rotation_texts[index] : ""
                onEditingFinished: root.controller.set_base_rotation(index, text)
            }
        }
    }
    Caption {
        objectName: "ft_message"
        visible: text !== ""
        text: root.controller ? root.controller.message : ""
        color: "#ffa500"
    }
}
