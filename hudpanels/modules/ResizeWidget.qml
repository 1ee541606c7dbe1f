// The camera overlay's corner handle: over it the pointer is the diagonal resize cursor, and a
// press on it resizes the overlay until released (the left edge follows the pointer).
import QtQuick
import zvstyle_v3

MouseArea {
    id: handle

    property QtObject controller: null
    property real last_x: 0

    width: 28
    height: 28
    hoverEnabled: true
    cursorShape: Qt.SizeFDiagCursor
    preventStealing: true

    onPressed: mouse => last_x = mapToItem(null, mouse.x, mouse.y).x
    onPositionChanged: mouse => {
        if (!pressed || !controller)
            return;
        const x = mapToItem(null, mouse.x, mouse.y).x;
        controller.resize_by(x - last_x);
        last_x = x;
    }

    // Two strokes in the corner.
    Canvas {
        anchors.fill: parent
        opacity: handle.containsMouse || handle.pressed ? 1.0 : 0.6
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = "white";
            ctx.lineWidth = 2;
            ctx.beginPath();
            ctx.moveTo(4, height - 6);
            ctx.lineTo(4, 4);
            ctx.lineTo(width - 6, 4);
            ctx.stroke();
        }
    }
}
