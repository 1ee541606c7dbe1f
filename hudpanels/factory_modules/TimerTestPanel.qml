// The factory tab's timer test panel: the timed demand test's own layout.
import QtQuick
import zvstyle_v3
import "../../timertest" as TT

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "TimerTestPanel"
    implicitWidth: view.implicitWidth + 20
    implicitHeight: view.implicitHeight + 20

    TT.TimerTest {
        id: view
        anchors.fill: parent
        anchors.margins: 10
        test: root.controller ? root.controller.test : null
    }
}
