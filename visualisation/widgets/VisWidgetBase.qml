// The main view's base: the root of the arm models and gizmos, turned so that its Z axis points up,
// with the ground grid (a 3 m square of 5 cm cells, faint white).
import QtQuick
import QtQuick3D
import QtQuick3D.Helpers

Node {
    objectName: "base"
    // -90 degrees about X.
    rotation: Qt.quaternion(Math.SQRT1_2, -Math.SQRT1_2, 0, 0)

    Model {
        objectName: "grid"
        geometry: GridGeometry {
            horizontalLines: 61
            verticalLines: 61
            horizontalStep: 0.05
            verticalStep: 0.05
        }
        materials: DefaultMaterial {
            lighting: DefaultMaterial.NoLighting
            diffuseColor: "white"
            specularAmount: 0.35
            opacity: 0.3
        }
    }
}
