// The 3D mouse picture of the controller setup: the puck's drawing with one layer per way it can
// be moved and one per button, lit while the hand does that (SpacemouseMaskedImage).
import QtQuick
import hc_controllers

SpacemouseMaskedImageBase {
    id: root
    implicitWidth: 600
    implicitHeight: 400

    property url source_spacemouse: "../Graphics/spacemouse/spacemouse.png"
    property url source_north: "../Graphics/spacemouse/north.png"
    property url source_south: "../Graphics/spacemouse/south.png"
    property url source_east: "../Graphics/spacemouse/east.png"
    property url source_west: "../Graphics/spacemouse/west.png"
    property url source_up: "../Graphics/spacemouse/up.png"
    property url source_down: "../Graphics/spacemouse/down.png"
    property url source_left_button: "../Graphics/spacemouse/left_button.png"
    property url source_right_button: "../Graphics/spacemouse/right_button.png"

    Image {
        anchors.fill: parent
        source: root.source_spacemouse
        smooth: true
    }

    Repeater {
        model: ["north", "south", "east", "west", "up", "down", "left_button", "right_button"]
        delegate: SpacemouseMaskedImageLayer {
            required property string modelData
            objectName: modelData
            anchors.fill: parent
            source: root["source_" + modelData]
            pressed: root.pressed_layers.indexOf(modelData) >= 0
        }
    }
}
