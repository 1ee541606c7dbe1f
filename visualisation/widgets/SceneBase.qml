// Holds the scene that every viewport shows. It is never drawn itself: it keeps the shared scene
// (and its renderer resources) alive while viewports come and go.
import QtQuick
import QtQuick3D

View3D {
    property alias scene_root: scene_root

    visible: false
    width: 1
    height: 1

    Node {
        id: scene_root
        objectName: "scene_base"
    }
}
