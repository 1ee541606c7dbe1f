// The feedback monitor under the main screen: bare graphs side by side, stacked when expanded; a
// touch on a graph shows or hides its key.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.parametergraph

ZVTransparentBox {
    id: root

    property QtObject controller: null
    readonly property QtObject monitor: controller ? controller.graphs : null
    readonly property bool expanded: monitor ? monitor.expanded : false
    readonly property bool torque_shown: monitor ? monitor.torque_shown : false
    // The width the monitor may take of its window.
    property real available_width: Window.window ? Window.window.width * 0.55 : ZVStyle.PANEL_WIDTH * 8

    objectName: "MonitorBoxLayout"
    orientation: "horizontal"
    spacing: ZVStyle.INTER_H_LINE_BORDER
    background_color: ZVStyle.HR_NAVY_60
    radius: ZVStyle.PANEL_RADIUS
    width: available_width
    height: monitor ? monitor.monitor_height : ZVStyle.PANEL_HEIGHT * 2
    implicitWidth: width
    implicitHeight: height
    // Too narrow to be of use: hidden and out of the way until there is room again.
    opacity: monitor && monitor.hidden ? 0 : 1
    enabled: !(monitor && monitor.hidden)

    function graph_widths() {
        return [pos.width, vel.width, cur.width, torque.visible ? torque.width : 0]
    }
    function check_keys() {
        if (monitor)
            monitor.check_key_widths(graph_widths())
    }
    onWidthChanged: {
        if (monitor)
            monitor.check_width(width)
        Qt.callLater(check_keys)
    }
    onExpandedChanged: Qt.callLater(check_keys)
    Component.onCompleted: {
        if (controller)
            controller.run_pause_graphs(true)
        if (monitor)
            monitor.check_width(width)
    }

    component MonitorGraph: Item {
        id: cell
        property QtObject graph: null
        property int index: 0
        readonly property bool key_shown: root.monitor ? !!root.monitor.keys_shown[index] : false
        // Side by side collapsed, stacked expanded: each graph takes its share of the area.
        readonly property int shares: root.torque_shown ? 4 : 3
        x: root.expanded ? 0 : index * (grid.width + 2) / shares
        y: root.expanded ? index * (grid.height + 2) / shares : 0
        width: root.expanded ? grid.width : (grid.width + 2) / shares - 2
        height: root.expanded ? (grid.height + 2) / shares - 2 : grid.height
        PacketGraph {
            id: drawn
            anchors.fill: parent
            graph: cell.graph
            Component.onCompleted: {
                // The collapsed monitor shows bare graphs: no title; the key only when asked for.
                for (let i = 0; i < children[0].children.length; ++i) {
                    const child = children[0].children[i]
                    if (child.objectName === "parameter_name")
                        child.visible = Qt.binding(() => root.expanded)
                }
            }
            // Its own key box would take the chart's room: the key is shown over the chart below.
            key_box.visible: false
        }
        Rectangle {
            objectName: "key_overlay_" + cell.index
            visible: cell.key_shown
            anchors.fill: parent
            color: ZVStyle.HR_NAVY_60
            radius: ZVStyle.PANEL_RADIUS
            clip: true
            // Keys fill columns from the top, as many as the graph's size holds.
            Flow {
                anchors.fill: parent
                anchors.margins: 4
                flow: Flow.TopToBottom
                spacing: 2
                Repeater {
                    model: cell.graph ? cell.graph.axis_keys : []
                    GraphAxisKey { key: modelData }
                }
            }
        }
        MouseArea {
            objectName: "graph_touch_" + cell.index
            anchors.fill: parent
            onPressed: (mouse) => { mouse.accepted = root.monitor ? root.monitor.touch_graph(cell.index, cell.width) : false }
        }
    }

    Item {
        id: grid
        Layout.fillWidth: true
        Layout.fillHeight: true

        MonitorGraph { id: pos; objectName: "pos_graph"; index: 0; graph: root.monitor ? root.monitor.pos_graph : null }
        MonitorGraph { id: vel; objectName: "vel_graph"; index: 1; graph: root.monitor ? root.monitor.vel_graph : null }
        MonitorGraph { id: cur; objectName: "current_graph"; index: 2; graph: root.monitor ? root.monitor.current_graph : null }
        Item {
            id: torque
            objectName: "torque_graph_layout"
            visible: root.torque_shown
            x: root.expanded ? 0 : 3 * (grid.width + 2) / 4
            y: root.expanded ? 3 * (grid.height + 2) / 4 : 0
            width: root.expanded ? grid.width : (grid.width + 2) / 4 - 2
            height: root.expanded ? (grid.height + 2) / 4 - 2 : grid.height
            readonly property QtObject switchable: root.monitor ? root.monitor.torque_graph_layout : null
            MonitorGraph {
                x: 0
                y: 0
                width: parent.width
                height: parent.height
                index: 3
                graph: torque.switchable ? torque.switchable.torque_graph : null
            }
            PacketGraphSpinner {
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                visible: torque.switchable && torque.switchable.packet_names.length > 0
                model: torque.switchable ? torque.switchable.packet_names : []
                current_text: torque.switchable ? torque.switchable.spinner_text : ""
                onChosen: (text) => torque.switchable.change_packet(text)
            }
        }
    }
    // The expand button.
    ArrowButton {
        objectName: "expand_button"
        Layout.alignment: Qt.AlignTop
        direction: root.expanded ? "down" : "up"
        onClicked: if (root.monitor) root.monitor.toggle_layout(root.expanded ? "normal" : "down")
    }
}
