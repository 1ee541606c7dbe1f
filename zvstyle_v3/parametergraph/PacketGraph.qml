// The strip chart of one packet for every active device of a product (the C++ PacketGraph is
// `graph`): one line per device, the grey origin line, and the keys below. The value labels sit
// at the bottom and top of the value axis, 10 px left of the chart's usual place.
import QtQuick
import QtQuick.Layouts
import QtCharts
import zvstyle_v3

Item {
    id: root

    property QtObject graph: null
    readonly property bool shown: visible && Window.window !== null
    property alias chart: chart
    property alias key_box: key_box

    implicitWidth: ZVStyle.PANEL_WIDTH * 2
    implicitHeight: ZVStyle.PANEL_HEIGHT * 2

    function rebuild_series() {
        chart.removeAllSeries()
        if (graph === null)
            return
        graph.attach_axes(axis_x, axis_y)
        // Straight segments for every plot: the origin's corners must stay corners (a spline
        // through them would bend the zero line away from zero).
        for (let i = 0; i < graph.plot_count; ++i) {
            const series = chart.createSeries(ChartView.SeriesTypeLine, "plot " + i, axis_x, axis_y)
            series.color = graph.plot_color(i)
            series.width = graph.plot_width(i)
            series.useOpenGL = false
            graph.attach_series(i, series)
        }
    }

    onShownChanged: if (graph !== null) graph.on_screen = shown
    onGraphChanged: {
        rebuild_series()
        if (graph !== null)
            graph.on_screen = shown
    }
    Component.onCompleted: {
        rebuild_series()
        if (graph !== null)
            graph.on_screen = shown
    }
    Component.onDestruction: if (graph !== null) graph.on_screen = false

    Connections {
        target: root.graph
        function onPlots_rebuilt() { root.rebuild_series() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2

        Text {
            objectName: "parameter_name"
            text: root.graph !== null ? root.graph.parameter_name : ""
            color: ZVStyle.FONT_COLOR_LABEL
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
            Layout.leftMargin: 6
        }
        ChartView {
            id: chart
            objectName: "graph"
            Layout.fillWidth: true
            Layout.fillHeight: true
            legend.visible: false
            antialiasing: true
            backgroundColor: "transparent"
            plotAreaColor: "transparent"
            margins.left: 28
            margins.top: 4
            margins.bottom: 4
            margins.right: 4
            animationOptions: ChartView.NoAnimation

            ValueAxis {
                id: axis_x
                // The graph sets both ranges itself, each in one call per redraw.
                min: 0
                max: 50
                labelsVisible: false
                gridVisible: false
                lineVisible: false
            }
            ValueAxis {
                id: axis_y
                min: -2
                max: 2
                // Labels at the bottom and top only, drawn below.
                tickCount: 2
                labelsVisible: false
                gridLineColor: ZVStyle.GRAY
                lineVisible: false
            }
            Text {
                objectName: "ymax_label"
                text: root.graph !== null ? root.graph.ymax : ""
                color: ZVStyle.FONT_COLOR_LABEL
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_SUB
                x: chart.plotArea.x - width - 10
                y: chart.plotArea.y - height / 2
            }
            Text {
                objectName: "ymin_label"
                text: root.graph !== null ? root.graph.ymin : ""
                color: ZVStyle.FONT_COLOR_LABEL
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_SUB
                x: chart.plotArea.x - width - 10
                y: chart.plotArea.y + chart.plotArea.height - height / 2
            }
        }
        Flow {
            id: key_box
            objectName: "key_box"
            Layout.fillWidth: true
            Layout.leftMargin: 6
            spacing: 10
            Repeater {
                model: root.graph !== null ? root.graph.axis_keys : []
                GraphAxisKey { key: modelData }
            }
        }
    }
}
