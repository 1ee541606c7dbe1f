// The arm control panel with its real side panels, on a 7-function arm and its model in a real
// scene: "Position" places the target-pose panel, whose Go latches KM_END_POS; "Work" replaces it
// by the work-frame panel; a set frame's ghost let go of switches the control panel to "work", and
// a drag of the work-frame gizmo (pointer events as the picker hands them over) drives the arm in
// the frame through the control panel's scaling until the hand goes.
#include "hudpanels/modules/control_panel_sides.h"

#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"
#include "pick_events.h"
#include "products/product_morvic.h"
#include "side_panel_fixture.h"
#include "visualisation/control/kinematic_controllers/workframe.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <gtest/gtest.h>

namespace {

class ControlPanelSidesTest : public SidePanelTest {
protected:
    void SetUp() override
    {
        SidePanelTest::SetUp();
        control_panel_sides::install();
    }
    void drop_panels() override
    {
        panel.reset();
        control_panel_sides::uninstall();
    }
    std::vector<RecordingConnection::Sent> latched(PacketID packet)
    {
        take_sent();
        clock->tick();
        return sent_of(packet);
    }
    std::unique_ptr<HUD3DArmControlPanel> panel;
};

TEST_F(ControlPanelSidesTest, TheSpinnerPlacesTheRealSidePanelsAndTheWorkFrameDrivesThroughThePanel)
{
    auto &arm = make_arm<ProductMorvic7>();
    select(&arm);
    SelectedDeviceManager::instance->set_selected_device(&arm);
    panel = std::make_unique<HUD3DArmControlPanel>(&section, nullptr);
    panel->open_panel();

    panel->update_from_kinematics_spinner(QStringLiteral("Position"));
    auto *kinematic = dynamic_cast<KinematicControlPanel *>(panel->kinematic_control_panel()->side_controller());
    ASSERT_TRUE(kinematic);
    EXPECT_EQ(section.index_of(kinematic), 1);
    ASSERT_TRUE(kinematic->has_product());
    report_pose(arm, {100, -300, 250, 0, 0, 0});
    kinematic->send_km_end_pos();
    EXPECT_EQ(latched(PacketID::KM_END_POS).size(), 1u);

    panel->update_from_kinematics_spinner(QStringLiteral("Work"));
    EXPECT_FALSE(section.contains(kinematic));
    EXPECT_TRUE(latched(PacketID::KM_END_POS).empty()) << "the target stays latched after the mode went";
    auto *work = dynamic_cast<WorkFrameControlPanel *>(panel->work_frame_control_panel()->side_controller());
    ASSERT_TRUE(work);
    EXPECT_EQ(section.index_of(work), 1);
    ASSERT_TRUE(work->has_product());
    EXPECT_TRUE(work->movable()->parentItem()) << "an unset frame is edited in mode work";
    report_pose(arm, {100, -300, 250, 0, 0, 0});
    work->set_axis();
    EXPECT_EQ(sent_of(PacketID::WORK_FRAME).size(), 1u);

    scene3d::PickableHandle &ghost_y = *work->ghost()->handle(1, false);
    ghost_y.on_touch_down(ray_onto_y(*work->ghost(), 0.05f));
    ghost_y.on_touch_up(ray_onto_y(*work->ghost(), 0.05f));
    EXPECT_EQ(panel->control_mode(), "work");
    WorkFrame &frame = *work->work_frame_controller();
    ASSERT_TRUE(frame.arrows_shown());
    report_pose(arm, {100, -300, 250, 0, 0, 0});

    scene3d::PickableHandle &y = *frame.arrows().handle(1, false);
    y.on_touch_down(ray_onto_y(frame.arrows(), 0.05f));
    y.on_touch_move(ray_onto_y(frame.arrows(), 0.09f));
    report_pose(arm, {100, -300, 250, 0, 0, 0});
    auto sent = latched(PacketID::KM_END_VEL_WORK);
    ASSERT_FALSE(sent.empty());
    const auto demand = sent.back().data.to_doubles();
    ASSERT_EQ(demand.size(), 6u);
    // 0.04 m of a 0.1 m full scale, at the panel's gain of 50 %, times 300.
    EXPECT_NEAR(demand[1], 0.4 * 0.5 * 300, 1.0);
    EXPECT_EQ(demand[0], 0);

    // The control panel closes while the hand is on the gizmo: the arm stops.
    panel->close_panel();
    panel->update_from_kinematics_spinner(QStringLiteral("Global"));
    work->take_off();
    sent = latched(PacketID::KM_END_VEL_WORK);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().data.to_doubles(), std::vector<double>(6, 0.0));
}

} // namespace
