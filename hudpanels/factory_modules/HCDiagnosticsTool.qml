// The diagnostics tool: frame rate, processor and memory figures, the scheduled callbacks with the
// clearing of duplicates, and the monitor graph's self test with its state colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "HCDiagnosticsTool"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: 660
    height: 600
    implicitWidth: width
    implicitHeight: height

    // The frames counted are those of the window the panel is in.
    readonly property var shown_in: Window.window
    onShown_inChanged: if (controller) controller.window = shown_in
    onControllerChanged: if (controller) controller.window = shown_in

    component Figure: RowLayout {
        property alias name: label.text
        property alias value: value_text.text
        Layout.fillWidth: true
        Text {
            id: label
            Layout.preferredWidth: 230
            color: ZVStyle.LITE_TEXT_GRAY
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        Text {
            id: value_text
            Layout.fillWidth: true
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
    }

    Text {
        text: "Diagnostics"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }
    Figure { objectName: "diag_fps"; name: "Frame rate (fps)"; value: root.controller ? root.controller.fps_measured.toFixed(1) : "" }
    Figure { name: "Frame time (s)"; value: root.controller ? root.controller.fps_dt.toFixed(4) : "" }
    Figure { objectName: "diag_cpu"; name: "Processor use (%)"; value: root.controller ? root.controller.cpu_usage.toFixed(1) : "" }
    Figure { name: "Processor frequency (MHz)"; value: root.controller ? root.controller.cpu_frequency.toFixed(0) : "" }
    Figure { objectName: "diag_ram"; name: "Memory of the station (MB)"; value: root.controller ? root.controller.ram_usage.toFixed(1) : "" }
    Figure { name: "Memory of the system (MB)"; value: root.controller ? root.controller.total_system_ram.toFixed(0) : "" }
    Figure { name: "Station's share (%)"; value: root.controller ? root.controller.percentage_ram_usage_by_app.toFixed(2) : "" }

    RowLayout {
        spacing: 6
        ZVButton { text: "List events"; implicitWidth: 130; onClicked: root.controller.list_scheduled_events() }
        ZVButton { text: "Clear repeats"; implicitWidth: 130; onClicked: events.text_override = root.controller.show_and_clear_repeated_events() }
        ZVButton {
            objectName: "diag_self_test"
            text: "Graph self test"
            implicitWidth: 150
            onClicked: root.controller.morvicsingle_graph_change_test()
        }
        Rectangle {
            objectName: "diag_self_test_state"
            implicitWidth: 26
            implicitHeight: 26
            radius: 13
            color: root.controller ? root.controller.self_test_colour : "#333333"
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        color: "#0d1a2b"
        radius: 3
        ScrollView {
            id: events_view
            anchors.fill: parent
            anchors.margins: 6
            clip: true
            contentWidth: availableWidth
            Text {
                id: events
                width: events_view.availableWidth
                wrapMode: Text.WrapAnywhere
                property string text_override: ""
                objectName: "diag_events"
                text: (text_override !== "" ? text_override + "\n\n" : "")
                      + (root.controller ? root.controller.scheduled_events_text : "")
                      + (root.controller ? "\n" + root.controller.self_test_text : "")
                color: ZVStyle.WHITE
                font.family: "monospace"
                font.pixelSize: ZVStyle.FONT_SIZE_P
                textFormat: Text.PlainText
            }
        }
    }
}
