#pragma once
// The arm control panel's side panels as it places and drives them: the target-pose panel for mode
// "kinematic" and the work-frame panel for mode "work". The panel makes each once, on first use.
namespace control_panel_sides {

// Fills the arm control panel's side-panel makers; uninstall() empties them again.
void install();
void uninstall();

} // namespace control_panel_sides
