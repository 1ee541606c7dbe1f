// The network settings of the arm's base board (and, on kinematics arms, the on-board computer's
// address and port it stores). "-" marks a value not read yet.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Ethernet Settings"
    ModuleField {
        id: compute_ip
        objectName: "compute_ip_input"
        visible: root.ready && root.controller.with_compute
        caption: "Computer address"
        value: root.ready ? root.controller.compute_ip_str : ""
    }
    ModuleField {
        id: compute_port
        objectName: "compute_port_input"
        visible: root.ready && root.controller.with_compute
        caption: "Computer port"
        value: root.ready ? root.controller.compute_port_str : ""
    }
    ModuleField {
        id: base_ip
        objectName: "base_ip_input"
        caption: "Base address"
        value: root.ready ? root.controller.base_ip_str : ""
    }
    ModuleField {
        id: subnet
        objectName: "subnet_input"
        caption: "Subnet"
        value: root.ready ? root.controller.subnet_str : ""
    }
    ModuleField {
        id: gateway
        objectName: "gateway_input"
        caption: "Gateway"
        value: root.ready ? root.controller.gateway_str : ""
    }
    ModuleField {
        id: base_port
        objectName: "base_port_input"
        caption: "Base port"
        value: root.ready ? root.controller.base_port_str : ""
    }
    RowLayout {
        Layout.fillWidth: true
        ZVButton {
            objectName: "ethernet_refresh_btn"
            Layout.fillWidth: true
            text: "Read"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.refresh()
        }
        ZVButton {
            objectName: "ethernet_apply_btn"
            Layout.fillWidth: true
            text: "Apply"
            enabled: root.ready && !root.controller.busy
            onClicked: root.controller.apply(compute_ip.field.text, compute_port.field.text, base_ip.field.text,
                                             subnet.field.text, gateway.field.text, base_port.field.text)
        }
    }
}
