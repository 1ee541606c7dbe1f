// The reader of a joint's stored log: arm, joint, parameter and number of readings, Load and
// Export, the joint's storage interval and firmware notes, and the readings plotted, one line per
// parameter in its own colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCharts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property bool ready: controller !== null

    objectName: "LoadDataPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 2.8
    implicitWidth: width

    component Caption: Text {
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }
    component Message: Text {
        Layout.fillWidth: true
        visible: text !== ""
        wrapMode: Text.WordWrap
        color: ZVStyle.YELLOW
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
    }

    Text {
        text: "Stored Data"
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Arm" }
        TypeSpinner {
            objectName: "product_spinner"
            Layout.fillWidth: true
            model: root.ready ? root.controller.product_choices : []
            current_text: root.ready ? root.controller.product_name : ""
            onPressedChanged: if (pressed && root.ready) root.controller.refresh_product_choices()
            onChosen: (text) => root.controller.choose_product(text)
        }
        Caption { text: "Joint" }
        TypeSpinner {
            objectName: "joint_spinner"
            Layout.preferredWidth: 80
            model: root.ready ? root.controller.joint_ids.map(String) : []
            current_text: root.ready && root.controller.joint_id !== 0 ? String(root.controller.joint_id) : ""
            onChosen: (text) => root.controller.choose_joint(parseInt(text))
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Caption { text: "Parameter" }
        TypeSpinner {
            objectName: "parameter_spinner"
            Layout.preferredWidth: 160
            model: root.ready ? root.controller.parameter_names : []
            current_text: root.ready ? root.controller.chosen_parameter : ""
            onChosen: (text) => root.controller.choose_parameter(text)
        }
        Item { Layout.fillWidth: true }
        Caption { text: "Readings" }
        TextField {
            objectName: "readings_input"
            Layout.preferredWidth: 60
            inputMethodHints: Qt.ImhDigitsOnly
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            color: ZVStyle.WHITE
            text: root.ready ? root.controller.readings_text : ""
            onEditingFinished: {
                root.controller.set_readings_text(text)
                text = Qt.binding(() => root.ready ? root.controller.readings_text : "")
            }
            background: Rectangle {
                implicitHeight: ZVStyle.LINE_HEIGHT
                color: ZVStyle.BUTTON_GRAY
                border.color: parent.activeFocus ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
                radius: ZVStyle.BUTTON_RADIUS
            }
        }
        ZVButton {
            objectName: "load_btn"
            Layout.preferredWidth: 90
            text: "Load"
            onClicked: root.controller.load_params()
        }
        ZVButton {
            objectName: "export_btn"
            Layout.preferredWidth: 90
            text: "Export"
            onClicked: root.controller.export_data()
        }
    }

    Message { objectName: "status_label"; text: root.ready ? root.controller.status : "" }
    Message { objectName: "frequency_label"; text: root.ready ? root.controller.frequency_message : ""; color: ZVStyle.WHITE }
    Message { objectName: "firmware_label"; text: root.ready ? root.controller.firmware_message : ""; color: ZVStyle.WARNING_RED }

    ChartView {
        id: chart
        objectName: "graph"
        Layout.fillWidth: true
        Layout.preferredHeight: 320
        antialiasing: true
        backgroundColor: ZVStyle.HR_NAVY_OPAQUE
        legend.labelColor: ZVStyle.WHITE
        legend.alignment: Qt.AlignBottom
        margins { left: 10; right: 10; top: 10; bottom: 10 }

        ValueAxis {
            id: x_axis
            titleText: "Reading Index"
            titleBrush: ZVStyle.WHITE
            labelsColor: ZVStyle.WHITE
            gridLineColor: ZVStyle.WARNING_GRAY
            min: 0
            max: root.ready ? root.controller.x_max : 100
            tickType: ValueAxis.TicksDynamic
            tickAnchor: 0
            tickInterval: 10
            labelFormat: "%d"
        }
        ValueAxis {
            id: y_axis
            labelsColor: ZVStyle.WHITE
            gridLineColor: ZVStyle.WARNING_GRAY
            min: root.ready ? root.controller.y_min : 0
            max: root.ready ? root.controller.y_max : 100
            tickType: ValueAxis.TicksDynamic
            tickAnchor: min
            tickInterval: root.ready ? root.controller.y_tick : 20
            labelFormat: "%.1f"
        }

        function redraw() {
            removeAllSeries()
            if (!root.ready)
                return
            const names = root.controller.parameter_names
            for (let i = 0; i < names.length; ++i) {
                const pts = root.controller.points(i)
                if (pts.length === 0)
                    continue
                const line = createSeries(ChartView.SeriesTypeLine, names[i], x_axis, y_axis)
                line.color = root.controller.colour(i)
                line.width = 2
                for (let p = 0; p < pts.length; ++p)
                    line.append(pts[p].x, pts[p].y)
            }
        }
        Connections {
            target: root.controller
            function onPlot_changed() { chart.redraw() }
        }
        Component.onCompleted: redraw()
    }
}
