// The inspection arm's probe: offset, length and diameter in millimetres.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ModuleFrame {
    id: root
    title: "Probe Settings"
    ModuleField {
        id: offset
        objectName: "probe_offset_input"
        caption: "Offset (mm)"
        value: root.ready ? root.controller.probe_offset : ""
    }
    ModuleField {
        id: length
        objectName: "probe_length_input"
        caption: "Length (mm)"
        value: root.ready ? root.controller.probe_length : ""
    }
    ModuleField {
        id: diameter
        objectName: "probe_diameter_input"
        caption: "Diameter (mm)"
        value: root.ready ? root.controller.probe_diameter : ""
    }
    ZVButton {
        objectName: "probe_apply_btn"
        Layout.fillWidth: true
        text: "Apply"
        onClicked: root.controller.apply(offset.field.text, length.field.text, diameter.field.text)
    }
}
