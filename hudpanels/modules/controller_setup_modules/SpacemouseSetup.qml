// The 3D mouse's card: the mouse's picture; expanded, the gains and the mapping editor.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import "../../../controllers" as Pictures

HandControllerCard {
    id: root
    objectName: "SpacemouseSetup"
    title: "Spacemouse"

    // Lights the ways the puck is pushed and the buttons pressed.
    Pictures.SpacemouseMaskedImage {
        objectName: "controller_picture"
        Layout.preferredWidth: 360
        Layout.preferredHeight: 240
        Layout.alignment: Qt.AlignHCenter
    }

    ExpandedControllerSetup {
        visible: root.part !== null
        part: root.part
    }
}
