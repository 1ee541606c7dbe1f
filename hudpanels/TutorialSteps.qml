// The tutorial steps a widget carries, by class name: each is made from tutorials/<name>.qml over
// the widget (as large as it, so a step frames the widget itself).
import QtQuick

Item {
    id: root

    property var names: []

    anchors.fill: parent

    // Calls fn with every step made so far.
    function each(fn) {
        for (let i = 0; i < steps.count; ++i) {
            const loader = steps.itemAt(i)
            if (loader !== null && loader.item !== null)
                fn(loader.item)
        }
    }

    Repeater {
        id: steps
        model: root.names
        delegate: Loader {
            required property string modelData
            anchors.fill: parent
            source: Qt.resolvedUrl("../tutorials/" + modelData + ".qml")
        }
    }
}
