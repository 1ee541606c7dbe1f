// The work-frame panel on real 7-function arms and models in a real scene, on the recording link:
// Set sends WORK_FRAME once and only to a connected arm, typed values are finite numbers, the
// controller's velocity loop moves the edited frame only while its input asks, letting go of the
// ghost drives in the frame, and every way the panel lets go of an arm leaves nothing behind.
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"

#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "side_panel_fixture.h"
#include "visualisation/control/kinematic_controllers/workframe.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

// Arm poses are reported and sent in radians while the panel keeps degrees, so these tests write
// angles as degrees times RAD wherever they stand in for the arm.
constexpr double RAD = std::numbers::pi / 180.0;
using Six = frame_pose::Six;

class WorkPanelTest : public SidePanelTest {
protected:
    void drop_panels() override { panel.reset(); }
    // make_unique builds the new panel before the assignment destroys an older one, so a test that
    // opens twice must reset `panel` first or two panels exist for a moment. The callback is
    // installed before place(), so a transition is counted from the moment the panel has an arm.
    // It captures the fixture, so the panel must not outlive it.
    WorkFrameControlPanel &open()
    {
        panel = std::make_unique<WorkFrameControlPanel>();
        panel->transition_to_work_controls = [this] { ++transitions; };
        panel->place();
        return *panel;
    }
    ProductMorvic7 &arm_in_view()
    {
        auto &arm = make_arm<ProductMorvic7>();
        select(&arm);
        return arm;
    }
    // Types all six entries as an operator would: positions in millimetres, angles in degrees, in
    // the order Six stores them. Each goes through update_value, so nothing changes while the
    // frame is set. QString::number keeps six significant digits by default, so use short numbers
    // where the result is compared at 1e-9.
    void type_frame(WorkFrameControlPanel &p, const Six &mm_deg)
    {
        const char *names[] = {"w_x", "w_y", "w_z", "w_roll", "w_pitch", "w_yaw"};
        for (size_t i = 0; i < 6; ++i)
            p.update_value(QString::fromLatin1(names[i]), QString::number(mm_deg[i]));
    }
    std::unique_ptr<WorkFrameControlPanel> panel;
    int transitions = 0;
};

// One tolerance covers metres and degrees alike: 1e-4 means 0.1 mm for the first three entries and
// 0.0001 degrees for the last three. Poses that passed through float need the looser values.
void expect_frame(const Six &got, const Six &want, double tol = 1e-9)
{
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

TEST_F(WorkPanelTest, TheFrameStartsAtTheEndEffectorAndSetSendsItOnceAsTheGhost)
{
    auto &arm = arm_in_view();
    WorkFrameControlPanel &p = open();
    ASSERT_TRUE(p.has_product());
    ASSERT_TRUE(p.movable() && p.ghost() && p.axis_base() && p.work_frame_controller());
    VisArm &model = model_of(arm);
    EXPECT_EQ(p.movable()->parent_object(), model.get_attachment_object()) << "the movable view";
    EXPECT_FALSE(p.ghost()->parentItem());

    // The arm lists its angles in the reverse order of the panel: yaw, pitch, roll in radians
    // after x, y, z in millimetres. The 90 degrees in the last entry therefore arrive as roll,
    // entry 3 of the frame, and 50 mm becomes 0.05 m.
    report_pose(arm, {50, 60, 70, 0, 0, float(90 * RAD)});
    expect_frame(p.work_frame(), {0.05, 0.06, 0.07, 90, 0, 0}, 1e-4);
    report_pose(arm, {1, 2, 3, 0, 0, 0});
    EXPECT_NEAR(p.work_frame()[0], 0.05, 1e-6) << "later poses only update the measured pose";
    EXPECT_NEAR((*p.current_pose())[0], 0.001, 1e-6);

    type_frame(p, {100, 200, 300, 10, 20, 30});
    expect_frame(p.work_frame(), {0.1, 0.2, 0.3, 10, 20, 30});
    EXPECT_NEAR(p.movable()->pos()[2], 0.3, 1e-6);
    // Clears what opening the panel and reporting poses put on the link, so that the count below
    // covers set_axis alone.
    take_sent();
    p.set_axis();
    const auto sent = sent_of(PacketID::WORK_FRAME);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].control) << "a plain send";
    EXPECT_EQ(sent[0].device_id, arm.kinematics()->get_kinematics_base_device_id());
    const auto v = sent[0].data.to_doubles();
    // The typed frame converted back for the arm: 0.1 m is 100 mm, and the angles are reversed
    // again, so yaw 30 degrees (0.5236 rad) comes first and roll 10 degrees (0.1745 rad) last.
    const std::vector<double> want{100, 200, 300, 0.5235987, 0.3490658, 0.1745329};
    ASSERT_EQ(v.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(v[i], want[i], 1e-4) << "entry " << i;
    // This relies on the sent_of above having drained the record; what is looked at here is just
    // what three clock ticks added.
    clock->tick(3);
    EXPECT_TRUE(sent_of(PacketID::WORK_FRAME).empty()) << "sent once, never latched";

    EXPECT_TRUE(p.axis_set());
    EXPECT_EQ(p.set_button_text(), QStringLiteral("Modify"));
    // The ghost hangs on axis_base, which carries the frame's position, so the ghost's own
    // position can stay at zero. The movable gizmo instead hangs on the model and carries the
    // position itself.
    EXPECT_EQ(p.ghost()->parent_object(), p.axis_base());
    EXPECT_FALSE(p.movable()->parentItem());
    EXPECT_NEAR(p.axis_base()->pos()[1], 0.2, 1e-6);
    // A set frame is what the arm has: typing changes nothing until Modify.
    p.update_value(QStringLiteral("w_x"), QStringLiteral("500"));
    EXPECT_DOUBLE_EQ(p.w_x(), 0.1);

    p.modify_axis();
    EXPECT_FALSE(p.axis_set());
    EXPECT_EQ(p.set_button_text(), QStringLiteral("Set"));
    EXPECT_EQ(p.movable()->parent_object(), model.get_attachment_object());
    EXPECT_FALSE(p.ghost()->parentItem());
}

TEST_F(WorkPanelTest, SetOnADisconnectedArmIsRefusedAndTheFrameStaysUnset)
{
    auto &arm = arm_in_view();
    WorkFrameControlPanel &p = open();
    report_pose(arm, {50, 60, 70, 0, 0, 0});
    // The link goes down after the pose was reported, so the panel already holds a frame and the
    // connection is what makes Set refuse.
    link->is_connected = false;
    take_sent();
    p.set_axis();
    EXPECT_TRUE(sent_of(PacketID::WORK_FRAME).empty());
    EXPECT_FALSE(p.axis_set());
    EXPECT_EQ(p.note(), WorkFrameControlPanel::NOT_CONNECTED);
    EXPECT_FALSE(p.ghost()->parentItem()) << "no ghost of a frame that was never sent";
    EXPECT_TRUE(p.movable()->parentItem());
}

TEST_F(WorkPanelTest, TypedValuesAreFiniteNumbersPositionsInMillimetresAnglesWrapped)
{
    arm_in_view();
    WorkFrameControlPanel &p = open();
    const struct {
        const char *name;
        const char *text;
        double x, yaw;
    } cases[] = {
        {"w_x", "100", 0.1, 0},   {"w_x", "", 0.1, 0},        {"w_x", "abc", 0.1, 0},      {"w_x", "-inf", 0.1, 0},
        {"w_x", " -25.5 ", -0.0255, 0}, {"w_yaw", "190", -0.0255, -170}, {"w_yaw", "nan", -0.0255, -170},
        {"w_yaw", "-540", -0.0255, -180},
    };
    // The rows run in order on one panel, so each expects the x and yaw left by the rows before
    // it: a refused text repeats the previous values. Wrapping keeps the lower end: 190 - 360 =
    // -170, and -540 + 360 = -180, not 180.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        p.update_value(QString::fromLatin1(c.name), QString::fromLatin1(c.text));
        EXPECT_NEAR(p.w_x(), c.x, 1e-12);
        EXPECT_NEAR(p.w_yaw(), c.yaw, 1e-12);
    }
    EXPECT_NEAR(p.movable()->pos()[0], -0.0255, 1e-6);
}

TEST_F(WorkPanelTest, TheVelocityLoopMovesTheEditedFrameOnlyWhileItsInputAsks)
{
    auto &arm = arm_in_view();
    WorkFrameControlPanel &p = open();
    report_pose(arm, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(work_frame_access::work_frame_control_panel(), &p) << "the controllers reach the panel";

    p.move_axis_at_velocity({1000.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_TRUE(p.velocity_loop_running());
    // Steps are made by hand. The expected positions count one DT per call, so the loop's own
    // timer must not get to fire in between. Here 1000 mm/s * 1/15 s * 0.001 = 0.0667 m.
    p.velocity_tick();
    EXPECT_NEAR(p.w_x(), 1000 * WorkFrameControlPanel::DT * 0.001, 1e-12);
    EXPECT_NEAR(p.w_x(), 0.0667, 1e-4);
    // Entries given as nothing keep what they were: now x and y move.
    p.move_axis_at_velocity({std::nullopt, 500.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    p.velocity_tick();
    EXPECT_NEAR(p.w_x(), 2 * 0.0666667, 1e-6);
    EXPECT_NEAR(p.w_y(), 0.0333333, 1e-6);
    // The input goes: the loop ends and a tick moves nothing.
    p.move_axis_at_velocity({0.0, 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // The second call left z and the rotations at the 0 of the first, so zeroing x and y makes the
    // whole velocity zero, which is what ends the loop.
    EXPECT_FALSE(p.velocity_loop_running());
    const Six still = p.work_frame();
    p.velocity_tick();
    expect_frame(p.work_frame(), still);

    // In a frame turned 90° about z, x of the frame is y of the arm; a yaw rate turns it.
    type_frame(p, {0, 0, 0, 0, 0, 90});
    // Velocities use the arm's order too, so entry 3 is the yaw rate in rad/s. One step gives 1500
    // / 15 = 100 mm along the frame's x, which points along the arm's y, and 0.75 / 15 = 0.05 rad,
    // about 2.86 degrees, on top of the 90.
    p.move_axis_at_velocity({1500.0, 0.0, 0.0, 0.75, 0.0, 0.0});
    p.velocity_tick();
    expect_frame(p.work_frame(), {0, 0.1, 0, 0, 0, 90 + 0.05 / RAD}, 1e-9);
    // Set ends the loop and forgets the velocity.
    p.set_axis();
    EXPECT_FALSE(p.velocity_loop_running());
    EXPECT_EQ(p.move_axis_velocity(), Six{});
    p.move_axis_at_velocity({1000.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_FALSE(p.velocity_loop_running()) << "a set frame is not moved";
}

TEST_F(WorkPanelTest, LettingGoOfTheGhostSwitchesToWorkAndDrivesInTheFrame)
{
    auto &arm = arm_in_view();
    WorkFrameControlPanel &p = open();
    report_pose(arm, {0, 0, 0, 0, 0, 0});
    type_frame(p, {100, 0, 200, 0, 0, 45});
    p.set_axis();
    WorkFrame &frame = *p.work_frame_controller();
    EXPECT_FALSE(frame.arrows_shown());

    // Dragging the ghost moves nothing: it snaps back.
    p.ghost()->set_position(0.05, 0, 0);
    p.ghost_pose();
    EXPECT_EQ(p.ghost()->pos(), (scene3d::Angles{0, 0, 0}));
    p.ghost_release();
    // The callback here merely counts, so the arrows and work_origin checked next come from the
    // release itself and not from a mode switch.
    EXPECT_EQ(transitions, 1);
    EXPECT_TRUE(frame.arrows_shown());
    expect_frame(frame.work_origin, {0.1, 0, 0.2, 0, 0, 45});
    EXPECT_FALSE(p.ghost()->parentItem());

    // Leaving the mode takes the work-frame gizmo away; the set frame shows as the ghost again.
    p.show_axis(QStringLiteral("velocity"));
    EXPECT_FALSE(frame.arrows_shown());
    EXPECT_EQ(p.ghost()->parent_object(), p.axis_base());
    // Controls off with a set frame: still the ghost; Modify, then "None": the movable gizmo.
    p.show_axis(QStringLiteral("None"));
    EXPECT_TRUE(p.ghost()->parentItem());
    p.modify_axis();
    p.show_axis(QStringLiteral("none"));
    EXPECT_TRUE(p.movable()->parentItem());
    // An unset frame in another mode is not shown; back in "work" it can be edited again.
    p.show_axis(QStringLiteral("global"));
    EXPECT_FALSE(p.movable()->parentItem());
    EXPECT_FALSE(p.ghost()->parentItem());
    p.show_axis(QStringLiteral("work"));
    EXPECT_TRUE(p.movable()->parentItem());
}

TEST_F(WorkPanelTest, ResetAndZeroPutTheFrameBackAtTheMeasuredPose)
{
    auto &arm = arm_in_view();
    WorkFrameControlPanel &p = open();
    report_pose(arm, {0, 0, 0, 0, 0, 0});
    // The first pose initialised the edited frame; this second one updates the measured pose
    // alone. Reset must therefore return to these numbers: 300 mm to 0.3 m, yaw 40 and roll 10
    // degrees swapped into the panel's order.
    report_pose(arm, {300, 100, 50, float(40 * RAD), 0, float(10 * RAD)});
    type_frame(p, {1, 2, 3, 4, 5, 6});
    p.set_axis();
    EXPECT_EQ(p.reset_button_text(), QStringLiteral("Reset"));
    p.reset_axis();
    EXPECT_FALSE(p.axis_set());
    expect_frame(p.work_frame(), {0.3, 0.1, 0.05, 10, 0, 40}, 1e-4);
    // The button offers the other action after each use: Reset leaves it at "Zero", and Zero,
    // which keeps the measured position but clears the rotation, brings "Reset" back.
    EXPECT_EQ(p.reset_button_text(), QStringLiteral("Zero"));
    p.zero_axis();
    expect_frame(p.work_frame(), {0.3, 0.1, 0.05, 0, 0, 0}, 1e-6);
    EXPECT_EQ(p.reset_button_text(), QStringLiteral("Reset"));
}

TEST_F(WorkPanelTest, AnArmWithoutRotationControlLeavesThePanelWithoutAProduct)
{
    auto &seven = arm_in_view();
    WorkFrameControlPanel &p = open();
    ASSERT_TRUE(p.has_product());
    auto &five = make_arm<ProductVelto5>();
    select(&five);
    EXPECT_FALSE(p.has_product());
    EXPECT_FALSE(p.movable());
    EXPECT_FALSE(work_frame_access::work_frame_control_panel());
    take_sent();
    // Without a product the gizmos and the controller are gone, yet a hand controller or a button
    // may still call in; both calls must do nothing.
    p.set_axis();
    p.move_axis_at_velocity({1000.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_FALSE(p.velocity_loop_running());
    EXPECT_TRUE(sent_of(PacketID::WORK_FRAME).empty());
    (void)seven;
}

TEST_F(WorkPanelTest, AFrameSetOnOneArmIsNotShownAsSetOnAnother)
{
    auto &first = arm_in_view();
    WorkFrameControlPanel &p = open();
    report_pose(first, {10, 0, 0, 0, 0, 0});
    p.set_axis();
    ASSERT_TRUE(p.axis_set());
    // Off the screen and back on the same arm: the arm still has the frame.
    p.take_off();
    p.place();
    EXPECT_TRUE(p.axis_set());
    // Coming back to the same arm must not take its next pose as a new start: x stays at 10 mm,
    // not 99.
    report_pose(first, {99, 0, 0, 0, 0, 0});
    EXPECT_NEAR(p.w_x(), 0.01, 1e-6) << "the set frame is kept";
    // This arm also has a kinematics the panel accepts, so the set state is dropped because the
    // arm differs, not because the panel lost its product.
    auto &second = make_arm<ProductZezuzovI7>();
    select(&second);
    ASSERT_TRUE(p.has_product());
    EXPECT_FALSE(p.axis_set());
    EXPECT_EQ(p.set_button_text(), QStringLiteral("Set"));
}

TEST_F(WorkPanelTest, EveryWayOfLettingGoOfTheArmStopsTheLoopAndTheDrive)
{
    struct Way {
        const char *name;
        std::function<void(WorkFrameControlPanel &, ProductArm &)> run;
    };
    const Way ways[] = {
        {"taken off the screen", [](WorkFrameControlPanel &p, ProductArm &) { p.take_off(); }},
        {"an arm without rotation control selected",
         [this](WorkFrameControlPanel &, ProductArm &) { select(&make_arm<ProductVelto5>()); }},
        {"nothing selected", [this](WorkFrameControlPanel &, ProductArm &) { select(nullptr); }},
        {"the arm removed", [](WorkFrameControlPanel &, ProductArm &a) { a.remove_self(); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        auto &arm = arm_in_view();
        const int km = int(PacketID::KM_END_POS);
        // The baseline is taken before the panel opens, since something else may already poll this
        // pose. Opening must raise the count and letting go must bring it back to exactly this
        // number.
        const auto polls = link->heartbeat_keys().count({base_of(arm), km});
        WorkFrameControlPanel &p = open();
        EXPECT_GT(link->heartbeat_keys().count({base_of(arm), km}), polls);
        report_pose(arm, {0, 0, 0, 0, 0, 0});
        p.move_axis_at_velocity({1000.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        ASSERT_TRUE(p.velocity_loop_running());

        way.run(p, arm);
        EXPECT_FALSE(p.has_product());
        EXPECT_FALSE(p.velocity_loop_running());
        EXPECT_EQ(p.move_axis_velocity(), Six{});
        EXPECT_FALSE(p.work_frame_controller());
        EXPECT_FALSE(work_frame_access::work_frame_control_panel());
        // `arm` is read after remove_self, so the removed object must still exist here. Its poll
        // count is compared just for the ways that leave the arm in place.
        if (!arm.removed())
            EXPECT_EQ(link->heartbeat_keys().count({base_of(arm), km}), polls) << "the pose poll stays";
        // Ends the round with no panel and no selection, so the next round's baseline and
        // selection start without traces of this arm.
        panel.reset();
        select(nullptr);
    }
}

} // namespace
