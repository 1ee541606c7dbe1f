// The factory tab's sequencer panel: the sequencer's own layout, told when it is placed and
// taken away.
import QtQuick
import "../../sequencer" as Seq

Item {
    id: root

    property QtObject controller: null

    objectName: "SequencerPanel"
    implicitWidth: view.implicitWidth
    implicitHeight: view.implicitHeight

    onControllerChanged: if (controller) controller.on_placed()
    Component.onDestruction: if (controller) controller.on_removed()

    Seq.Sequencer {
        id: view
        controller: root.controller ? root.controller.sequencer : null
    }
}
