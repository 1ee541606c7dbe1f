// The movable monitor of one arm: position, velocity and current, each with its key.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.parametergraph

ZVFloatingTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "MonitorPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    // Room for each chart above the keys of a seven-joint arm.
    width: ZVStyle.PANEL_WIDTH * 5
    height: ZVStyle.PANEL_HEIGHT * 15

    PacketGraph { objectName: "pos_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.controller ? root.controller.pos_graph : null }
    PacketGraph { objectName: "vel_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.controller ? root.controller.vel_graph : null }
    PacketGraph { objectName: "current_graph"; Layout.fillWidth: true; Layout.fillHeight: true; graph: root.controller ? root.controller.current_graph : null }
}
