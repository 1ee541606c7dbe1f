// The frame every setup module draws in: its title, its rows, and its status line. A module that
// talks to boards is disabled while the simulator runs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ColumnLayout {
    id: frame

    property QtObject controller: null
    property string title: ""
    readonly property bool ready: controller !== null
    default property alias rows: body.data

    objectName: ready ? controller.module_name : "module"
    width: parent ? parent.width : 400
    spacing: ZVStyle.INTER_V_LINE_BORDER
    enabled: ready && !(controller.disabled_in_sim && controller.simulator_enabled)
    opacity: enabled ? 1.0 : 0.5

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 120
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: ZVStyle.LIGHT_BLUE_GRAY
    }
    Text {
        text: frame.title
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        font.bold: true
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
    }
    Text {
        objectName: "status_label"
        Layout.fillWidth: true
        visible: text !== ""
        text: frame.ready ? frame.controller.status_msg : ""
        wrapMode: Text.WordWrap
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
}
