// The factory tab's timer test panel: the timed demand test's own layout.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import "../../timertest" as TT

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "TimerTestPanel"
    padding: 10
    background_color: ZVStyle.HR_NAVY_OPAQUE
    radius: ZVStyle.PANEL_RADIUS

    TT.TimerTest {
        id: view
        test: root.controller ? root.controller.test : null
    }
}
