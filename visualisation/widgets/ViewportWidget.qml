// One viewport of the shared scene: its own View3D and camera, the picker laid over it and the
// home button in its top right corner.
import QtQuick
import QtQuick3D
import zvstyle_v3
import hc_visualisation

Item {
    id: root

    required property QtObject viewport
    required property Node shared_scene
    property alias renderer: renderer
    property alias camera: camera
    property alias selection_widget: picker

    anchors.fill: parent

    View3D {
        id: renderer
        objectName: "renderer"
        anchors.fill: parent
        importScene: root.shared_scene
        camera: camera
        environment: SceneEnvironment {
            backgroundMode: SceneEnvironment.Color
            clearColor: ZVStyle.BACKGROUND_COLOUR
        }

        PerspectiveCamera {
            id: camera
            objectName: "camera"
            fieldOfView: 90
            clipNear: 0.02
            clipFar: 1000

            // Follows the camera, so the side looked at is always lit.
            DirectionalLight {
                brightness: 0.9
                ambientColor: Qt.rgba(0.35, 0.35, 0.35, 1)
            }
        }
    }

    SelectionWidget {
        id: picker
        objectName: "selection_widget"
        anchors.fill: parent
        renderer: renderer
    }

    ZVButton {
        objectName: "home_button"
        readonly property QtObject controller: root.viewport ? root.viewport.home_button : null
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: ZVStyle.PANEL_BORDER
        text: "\u2302 " + (controller ? controller.viewport_type : "")
        onClicked: if (controller) controller.press()
    }
}
