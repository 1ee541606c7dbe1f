// The label a widget pops out over everything else to show its full text. It lives on the
// overlay of its owner's window, but it is the owner's own object: it goes when the owner goes,
// so nothing is left behind pointing at a dead widget.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Label {
    id: pop

    required property Item owner
    property bool shown: false
    // A press on the owner puts the label away until the owner is left and hovered again: after a
    // click the operator looks at what the click did, and a tooltip over it would stay there for as
    // long as the pointer rests.
    property bool dismissed: false
    property bool multiline: false
    // Sized to its text rather than to its owner.
    property bool fit_text: false

    // Where it shows, in its owner's coordinates.
    property point anchor_point: Qt.point(0, 0)

    parent: owner && owner.Window.window ? owner.Overlay.overlay : null
    z: 1000
    opacity: shown && !dismissed && parent ? 1 : 0
    visible: opacity > 0
    padding: ZVStyle.TEXT_BORDER_PADDING
    // At least as wide as its owner; a single line is never cut short.
    width: fit_text || !owner ? implicitWidth : multiline ? Math.max(owner.width, 1) : Math.max(owner.width, implicitWidth)
    wrapMode: multiline ? Text.WordWrap : Text.NoWrap
    color: ZVStyle.WHITE
    font.family: ZVStyle.DEFAULT_FONT
    font.pixelSize: ZVStyle.FONT_SIZE_P
    background: Rectangle {
        color: ZVStyle.HR_NAVY_OPAQUE
        border.color: ZVStyle.LIGHT_BLUE_GRAY
        border.width: ZVStyle.BORDER_WIDTH
        radius: ZVStyle.BUTTON_RADIUS / 2
    }

    function place() {
        if (!owner || !parent)
            return;
        const p = owner.mapToItem(parent, anchor_point.x, anchor_point.y);
        x = p.x;
        y = p.y;
    }
    onShownChanged: {
        if (!shown)
            dismissed = false
        place()
    }
    Connections {
        target: pop.owner
        ignoreUnknownSignals: true
        function onPressed() { pop.dismissed = true }
    }
    onAnchor_pointChanged: place()
}
