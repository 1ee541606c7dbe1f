// The arm control panel on a simulated arm through the real connection server child: a held joint
// arrow in velocity mode moves the simulated joint and its release stops it; a jog press moves it
// by the increment (the first one indexes it where it stands) and it stays there.
#ifndef HC_HUD_PROGRAM
#error "control_panel_link_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "hudpanels/modules/control_panel.h"

#include "hudpanels/panel_section.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"

#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "pick_events.h"

#include <numbers>

using namespace std::chrono_literals;

namespace {

class ControlPanelOnASimulatedArm : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
    }
    void TearDown() override
    {
        panel.reset();
        ArmLinkTest::TearDown();
        vis_arms::uninstall_arm_models();
    }
    PanelSection section{QStringLiteral("section_control")};
    std::unique_ptr<HUD3DArmControlPanel> panel;
};

TEST_F(ControlPanelOnASimulatedArm, VelocityMovesTheJointUntilReleasedAndJogMovesItByTheIncrement)
{
    ProductArm &arm = make("ProductVelto5");
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    selection->set_selected_device(&arm);
    Device *board = arm.joints_list()[4];
    ASSERT_TRUE(run_until([&] { return position_of(board).has_value(); }, 10s));
    panel = std::make_unique<HUD3DArmControlPanel>(&section, nullptr);
    panel->open_panel();
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    const QString joint_name = arm.DEVICE_ID_TO_JOINT().at(board->device_id());
    // The arrow half that drives the joint up, as the view's picker hands it a press.
    const auto up_arrow = [&]() -> ArrowWidget * {
        JointController *joint = model.arm_controller()->joint_controller(joint_name);
        if (!joint)
            return nullptr;
        for (const auto &w : joint->arrow_widgets())
            if (w->direction > 0)
                return w.get();
        return nullptr;
    };

    panel->choose_velocity(true);
    ArrowWidget *arrow = up_arrow();
    ASSERT_TRUE(arrow);
    const double start = *position_of(board);
    arrow->on_touch_down(pointer_above(0, 0));
    EXPECT_TRUE(run_until([&] { return position_of(board).value_or(start) > start + 0.05; }, 10s))
        << "the held arrow did not move the simulated joint";
    arrow->on_touch_up(pointer_above(0, 0));
    run_for(300ms); // the stop reaches the board and its position is reported again
    const double stopped = position_of(board).value_or(0.0);
    run_for(500ms);
    EXPECT_NEAR(position_of(board).value_or(0.0), stopped, 1e-3) << "the joint still moves after the release";

    panel->choose_position(true);
    arrow = up_arrow();
    ASSERT_TRUE(arrow);
    // The first jog indexes the joint where it stands; each one after moves it by the increment.
    arrow->on_touch_down(pointer_above(0, 0));
    arrow->on_touch_up(pointer_above(0, 0));
    run_for(300ms);
    const double before = *position_of(board);
    arrow->on_touch_down(pointer_above(0, 0));
    arrow->on_touch_up(pointer_above(0, 0));
    const double target = before + 5 * std::numbers::pi / 180;
    EXPECT_TRUE(run_until([&] { return std::abs(position_of(board).value_or(before) - target) < 0.01; }, 10s))
        << "the jog did not take the joint to " << target << " (it is at " << position_of(board).value_or(0) << ")";
    run_for(500ms);
    EXPECT_NEAR(position_of(board).value_or(0), target, 0.01) << "the joint left the jog's target";
}

} // namespace
