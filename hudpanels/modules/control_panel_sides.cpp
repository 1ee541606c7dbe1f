/*
 * Wraps the target-pose panel and the work-frame panel in the interfaces the arm control panel
 * drives, and gives that panel two makers that build a wrapper on request. Each wrapper owns its
 * panel by value and hands out a pointer to it, so the pointer is good no longer than the wrapper.
 * Control also runs back: the work-frame panel's callback asks the control panel to change mode.
 */
#include "hudpanels/modules/control_panel_sides.h"

#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"

#include <memory>

namespace {

class KinematicSide final : public ControlPanelSide {
public:
    OperatorPanel *side_controller() override { return &panel_; }
    QString side_layout() const override { return KinematicControlPanel::LAYOUT; }

private:
    KinematicControlPanel panel_;
};

class WorkSide final : public WorkFrameSide {
public:
    WorkSide()
    {
        // Letting go of the ghost drives in the frame: the control panel switches to "work".
        panel_.transition_to_work_controls = [] {
            // Looked up when the ghost is let go of, not when the callback is set, so a null
            // instance at that moment means nothing happens.
            if (HUD3DArmControlPanel *control = HUD3DArmControlPanel::instance)
                control->transition_to_work_controls();
        };
    }
    OperatorPanel *side_controller() override { return &panel_; }
    QString side_layout() const override { return WorkFrameControlPanel::LAYOUT; }
    bool axis_set() const override { return panel_.axis_set(); }
    void show_axis(const QString &mode) override { panel_.show_axis(mode); }
    void remove_all_arrows() override { panel_.remove_all_arrows(); }
    WorkFramePanel *controller_panel() override { return &panel_; }

private:
    WorkFrameControlPanel panel_;
};

} // namespace

namespace control_panel_sides {

void install()
{
    HUD3DArmControlPanel::make_kinematic_panel = [] { return std::make_unique<KinematicSide>(); };
    HUD3DArmControlPanel::make_work_frame_panel = [] { return std::make_unique<WorkSide>(); };
}

void uninstall()
{
    HUD3DArmControlPanel::make_kinematic_panel = nullptr;
    HUD3DArmControlPanel::make_work_frame_panel = nullptr;
}

} // namespace control_panel_sides
