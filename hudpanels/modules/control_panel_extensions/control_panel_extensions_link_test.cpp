// The side panels on a 7-function arm whose link runs through the real connection-server child to
// a memory-board bus on 127.0.0.1: the base board answers KM_END_POS from its memory, and the bus
// records every frame the station sends. Go puts the target on the bus as KM_END_POS frames, which
// stop once the panel lets go of the arm; Set puts one WORK_FRAME frame there; an arm whose link
// is down gets no frame at all; letting go of the set frame's ghost and dragging the work-frame
// gizmo (pointer events as the picker hands them over) puts KM_END_VEL_WORK there until the hand
// goes.
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"

#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "pick_events.h"
#include "visualisation/control/kinematic_controllers/workframe.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "vis_scene_fixture.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace std::chrono_literals;
constexpr double RAD = std::numbers::pi / 180.0;
const int KM_END_POS = int(PacketID::KM_END_POS);
const int WORK_FRAME = int(PacketID::WORK_FRAME);

// Joins the 3D scene, the control section and the bus around one arm. Each test creates its own
// panel, after SetUp has put in place the section and view that place() looks up.
class SidePanelsLinkTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        // A fatal failure or a skip inside the base SetUp only returns from that call, so it is
        // checked here before anything is built on a link that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        scene = std::make_unique<VisSceneFixture>();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        HCMainBackgroundWidget::set_control_section(&section);
        ArmSidePanel::set_view(scene->main_view);
        // The tests judge the station by the frames it sent, so the bus has to keep them for
        // frames_of.
        bus.keeps_writes = true;
        link = udp_handle(bus);
        arm = &make<ProductMorvic7>();
        ASSERT_TRUE(arm);
        base = *arm->get_base_device_id();
        kinematics_base = arm->kinematics()->get_kinematics_base_device_id();
        // The answer to the pose poll, in packet order: x 120, y -40 and z 310 mm, then yaw 15
        // degrees as about 0.262 rad, with pitch and roll zero. It is stored before the arm gets
        // its connection, so no poll can find the board without a pose.
        bus.memory[{base, KM_END_POS}] = float_payload({120, -40, 310, float(15 * RAD), 0, 0});
        arm->set_connection(link);
        // Selected before a panel exists, so the panel picks the arm up when it is first shown and
        // not through a selection change.
        scene->main_view->set_selected_arm(arm->visualisation.get());
    }
    void TearDown() override
    {
        // The panels go first, while the arm, the section and the view they let go of still exist.
        // The scene goes last, once the static pointers to its view have been cleared.
        kinematic.reset();
        work.reset();
        ArmLinkTest::TearDown();
        vis_arms::uninstall_arm_models();
        HCMainBackgroundWidget::set_control_section(nullptr);
        ArmSidePanel::set_view(nullptr);
        scene.reset();
    }
    // The frames of that packet the station sent to the bus so far.
    std::vector<std::vector<float>> frames_of(int packet, int device) const { return bus.frames_of(packet, device); }

    std::unique_ptr<VisSceneFixture> scene;
    PanelSection section{QStringLiteral("section_control")};
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductMorvic7 *arm = nullptr;
    int base = 0, kinematics_base = 0;
    std::unique_ptr<KinematicControlPanel> kinematic;
    std::unique_ptr<WorkFrameControlPanel> work;
};

TEST_F(SidePanelsLinkTest, GoDrivesTheTargetOnTheBusUntilThePanelLetsGoOfTheArm)
{
    kinematic = std::make_unique<KinematicControlPanel>();
    kinematic->place();
    ASSERT_TRUE(run_until([&] { return kinematic->current_km_end_pos().has_value(); }, 10s))
        << "the panel polls the base board's pose";
    // Compared with a tolerance because the pose goes from millimetres to metres and back on its
    // way to the target.
    EXPECT_NEAR(kinematic->km_pos_x(), 120, 1e-3);
    EXPECT_NEAR(kinematic->yaw(), 15, 1e-3);
    // Only z is typed. The other entries keep what the target took from the first pose reply,
    // which is why x 120 and yaw 15 are expected in the frame below.
    kinematic->update_value(QStringLiteral("z"), QStringLiteral("250"));
    kinematic->send_km_end_pos();
    // Go is pressed once, so three frames show a latched demand that is being repeated, where a
    // single frame could be a one-time send.
    ASSERT_TRUE(run_until([&] { return frames_of(KM_END_POS, kinematics_base).size() >= 3; }, 10s))
        << "the control task resends the target";
    const auto last = frames_of(KM_END_POS, kinematics_base).back();
    ASSERT_EQ(last.size(), 6u);
    EXPECT_FLOAT_EQ(last[0], 120);
    EXPECT_FLOAT_EQ(last[2], 250);
    // Yaw is the fourth entry of the packet, ahead of pitch and roll, and travels in radians.
    EXPECT_NEAR(last[3], 15 * RAD, 1e-5);

    kinematic->take_off();
    // Frames already under way get 200 ms to arrive before the count is taken. The 400 ms after it
    // must then add none.
    run_for(200ms);
    const auto sent = frames_of(KM_END_POS, kinematics_base).size();
    run_for(400ms);
    EXPECT_EQ(frames_of(KM_END_POS, kinematics_base).size(), sent) << "the target stays latched";
}

TEST_F(SidePanelsLinkTest, SetPutsOneWorkFrameOnTheBusAndADownLinkGetsNone)
{
    work = std::make_unique<WorkFrameControlPanel>();
    work->place();
    ASSERT_TRUE(run_until([&] { return work->current_pose().has_value(); }, 10s));
    // The board's 310 mm read as 0.31 here, in metres.
    EXPECT_NEAR(work->w_z(), 0.31, 1e-6) << "the frame starts at the end effector";
    for (const auto &[name, text] : {std::pair{"w_x", "100"}, {"w_y", "200"}, {"w_z", "300"}, {"w_roll", "10"},
                                      {"w_pitch", "20"}, {"w_yaw", "30"}})
        work->update_value(QString::fromLatin1(name), QString::fromLatin1(text));
    work->set_axis();
    ASSERT_TRUE(run_until([&] { return !frames_of(WORK_FRAME, kinematics_base).empty(); }, 10s));
    const auto frame = frames_of(WORK_FRAME, kinematics_base).front();
    // The angles leave in the order yaw, pitch, roll and in radians: the typed 30, 20 and 10
    // degrees become 0.5236, 0.3491 and 0.1745.
    const std::vector<float> want{100, 200, 300, 0.5235987f, 0.3490658f, 0.1745329f};
    ASSERT_EQ(frame.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(frame[i], want[i], 1e-5) << "entry " << i;
    // Time enough for a repeat to show up: unlike the target pose, a work frame must go out a
    // single time.
    run_for(300ms);
    EXPECT_EQ(frames_of(WORK_FRAME, kinematics_base).size(), 1u);

    // The link goes down: Set is refused and nothing reaches the bus.
    work->modify_axis();
    run_task(link->set_none());
    // Set is tried only after the link reports itself down; pressed earlier, it could still find
    // the connection up and send.
    ASSERT_TRUE(run_until([&] { return !link->connected(); }, 10s));
    work->set_axis();
    EXPECT_FALSE(work->axis_set());
    EXPECT_EQ(work->note(), WorkFrameControlPanel::NOT_CONNECTED);
    run_for(300ms);
    // Still the one frame from before the link went down.
    EXPECT_EQ(frames_of(WORK_FRAME, kinematics_base).size(), 1u);
}

TEST_F(SidePanelsLinkTest, TheGhostLetGoOfDrivesTheArmInTheFrameUntilTheHandGoes)
{
    const int KM_END_VEL_WORK = int(PacketID::KM_END_VEL_WORK);
    work = std::make_unique<WorkFrameControlPanel>();
    int transitions = 0;
    work->transition_to_work_controls = [&] { ++transitions; };
    work->place();
    // The arm control panel's scaling stands in here: the demand latched as it comes.
    auto &model = dynamic_cast<VisArm &>(*arm->visualisation);
    const int km = kinematics_base;
    // The first three demands are scaled by 150 and the last three by 0.5, so the threshold of 20
    // used below stands for a y demand of about 0.13.
    model.set_work_ik_control_command_callback([km](ProductArm &a, const std::array<double, 6> &d) {
        a.set_km_end_vel_work(km, {d[0] * 150, d[1] * 150, d[2] * 150, d[3] * 0.5, d[4] * 0.5, d[5] * 0.5});
    });
    ASSERT_TRUE(run_until([&] { return work->current_pose().has_value(); }, 10s));
    work->set_axis();
    ASSERT_TRUE(work->axis_set());

    scene3d::PickableHandle &ghost_y = *work->ghost()->handle(1, false);
    // One whole gesture on the ghost's y handle, from 0.05 to 0.09 along the axis. The transition
    // is expected once for the gesture, not once per event.
    ghost_y.on_touch_down(ray_onto_y(*work->ghost(), 0.05f));
    ghost_y.on_touch_move(ray_onto_y(*work->ghost(), 0.09f));
    ghost_y.on_touch_up(ray_onto_y(*work->ghost(), 0.09f));
    ASSERT_EQ(transitions, 1);
    WorkFrame &frame = *work->work_frame_controller();
    ASSERT_TRUE(frame.arrows_shown());
    ASSERT_TRUE(run_until([&] { return frame.feedback.has_value(); }, 10s)) << "the gizmo follows the arm's pose";

    scene3d::PickableHandle &y = *frame.arrows().handle(1, false);
    // This drag is left without a release, so the demand has to keep reaching the bus while the
    // hand holds the arrow.
    y.on_touch_down(ray_onto_y(frame.arrows(), 0.05f));
    y.on_touch_move(ray_onto_y(frame.arrows(), 0.09f));
    ASSERT_EQ(frame.axis, std::optional<int>(1));
    // The last frame must have all six entries before its y entry is read. frames_of returns a
    // copy, so these checks look at the same set of frames.
    const auto driving = [&] {
        const auto frames = frames_of(KM_END_VEL_WORK, kinematics_base);
        return !frames.empty() && frames.back().size() == 6 && frames.back()[1] > 20;
    };
    ASSERT_TRUE(run_until(driving, 10s)) << "no KM_END_VEL_WORK along y";
    // A drag along y must leave x at exactly zero.
    EXPECT_EQ(frames_of(KM_END_VEL_WORK, kinematics_base).back()[0], 0);

    y.on_touch_up(ray_onto_y(frame.arrows(), 0.09f));
    // Stopping means that a frame of six zeros is sent last; frames merely ceasing would not
    // satisfy this.
    const auto stopped = [&] {
        const auto frames = frames_of(KM_END_VEL_WORK, kinematics_base);
        return !frames.empty() && frames.back() == std::vector<float>(6, 0.0f);
    };
    ASSERT_TRUE(run_until(stopped, 10s)) << "the arm is not stopped by the release";
    // Waits on after the stop, so that a later demand would replace the zeros as the last frame
    // and fail the check.
    run_for(300ms);
    EXPECT_TRUE(stopped()) << "a pose report drove the arm again";
}

} // namespace
