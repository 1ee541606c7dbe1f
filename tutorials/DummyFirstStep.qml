// The first step of master-arm auto-connection: shows nothing and moves on at once, so the tour
// starts at whichever step the controller setup has registered.
import QtQuick
import manager.templates as M

M.InteractiveTutorialStep {
    tutorial_set_name: "ma_autoconnect"
    step_number: 1
    onShownChanged: if (shown) next_step()
}
