// The 3D mouse's card: expanded, the gains and the mapping editor.
import QtQuick
import zvstyle_v3

HandControllerCard {
    id: root
    objectName: "SpacemouseSetup"
    title: "Spacemouse"

    ExpandedControllerSetup {
        visible: root.part !== null
        part: root.part
    }
}
