// What every framed step of a tour shares: its explanation panel beside the widget it frames,
// kept inside the window, with Next (when the step has one) and a way out of the tour.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import manager.templates as M

M.RelativeLayoutInteractiveTutorialStep {
    id: step

    property string text
    property bool has_next: false
    // A press that goes through the frame to the widget also moves the tour on.
    property bool advance_on_touch: false
    property point panel_pos: Qt.point(0, 0)
    property size panel_size: Qt.size(3 * ZVStyle.PANEL_WIDTH, 3 * ZVStyle.PANEL_HEIGHT)
    readonly property real root_width: Window.window ? Window.window.width : 0
    readonly property real root_height: Window.window ? Window.window.height : 0

    Connections {
        target: step.focus_layout
        enabled: step.advance_on_touch
        function onFocus_passed() { step.advance() }
    }

    TutorialPanel {
        id: panel
        step: step
        text: step.text
        has_next: step.has_next
        width: Math.min(step.panel_size.width, step.root_width)
        // Beside the framed widget (the panel's parent sits on it), moved back into the window
        // where it would leave it.
        x: {
            const beside = (parent ? parent.width : 0) + ZVStyle.PANEL_SEPARATOR * 2 + step.panel_pos.x
            const left_of = -width - ZVStyle.PANEL_SEPARATOR * 2
            const origin = parent ? parent.x : 0
            return origin + beside + width <= step.root_width ? beside : Math.max(left_of, -origin)
        }
        y: {
            const origin = parent ? parent.y : 0
            const wanted = step.panel_pos.y
            return Math.max(-origin, Math.min(wanted, step.root_height - origin - height - ZVStyle.PANEL_BORDER))
        }
    }
}
