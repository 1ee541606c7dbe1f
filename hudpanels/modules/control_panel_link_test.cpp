// The arm control panel driven from the screen alone under Xvfb, on arms whose links run through
// the real connection server child: the operator ticks a mode on the panel's layout or chooses it
// in its kinematics spinner, and presses, drags and lets go of what the viewport's own picker
// finds on the arm's model. A simulated arm shows the effect on its joint: a held arrow in
// velocity mode moves it and the release stops it; a jog press moves it by the increment and it
// stays there. A memory-board bus on 127.0.0.1 shows the frames: the factory modes' open loop and
// current while the arrow is held and 0 after; KM_END_VEL_LOCAL and KM_END_VEL_WORK while the
// local gizmo or the work-frame gizmo (after a set frame's ghost was let go of) is dragged, and
// zeros after; and a click on arm B's model while arm A runs to a jog target stops A before B
// moves.
#ifndef HC_HUD_PROGRAM
#error "control_panel_link_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "hudpanels/modules/control_panel.h"

#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/control_panel_extensions/arm_side_panel.h"
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"
#include "hudpanels/modules/control_panel_sides.h"
#include "hudpanels/panel_section.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/control/kinematic_controllers/localframe.h"
#include "visualisation/control/kinematic_controllers/workframe.h"

#include "arm_link_fixture.h"
#include "control_panel_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr double RAD = std::numbers::pi / 180.0;
int pid(PacketID p) { return int(p); }

class ControlPanelOnTheScreen : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        scene = std::make_unique<VisSceneFixture>();
        screen = std::make_unique<ControlPanelScreen>(*scene);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        HCMainBackgroundWidget::set_control_section(&section);
        ArmSidePanel::set_view(scene->main_view);
        control_panel_sides::install();
    }
    void TearDown() override
    {
        panel.reset();
        control_panel_sides::uninstall();
        ArmLinkTest::TearDown();
        vis_arms::uninstall_arm_models();
        HCMainBackgroundWidget::set_control_section(nullptr);
        ArmSidePanel::set_view(nullptr);
        screen.reset();
        scene.reset();
    }

    // The panel on screen with its layout, as the arm control button leaves it.
    void open_panel()
    {
        panel = std::make_unique<HUD3DArmControlPanel>(&section, settings.get());
        panel->open_panel();
        ASSERT_NO_FATAL_FAILURE(screen->load_layout(*panel));
    }
    // An arm of that class on the memory-board bus, its boards under ids moved by `shift`.
    ProductArm &arm_on_bus(const char *class_name, int shift = 0)
    {
        if (!bus_link) {
            bus.keeps_writes = true;
            // Every joint at 0: the arms stand as their models are drawn at first.
            bus.reply = [](int, int packet) {
                return float_payload({packet == int(PacketID::POSITION) ? 0.0f : 1.5f});
            };
            bus_link = udp_handle(bus);
        }
        ProductArm &arm = make(class_name, nullptr);
        if (shift) {
            std::vector<int> ids;
            for (int id : arm.device_ids)
                ids.push_back(id + shift);
            arm.set_device_ids(ids);
        }
        // A seven-function arm's objects in its own frame, not the scene's.
        for (int id : arm.device_ids)
            bus.memory[{id, pid(PacketID::MANIPULATOR_SYSTEM_CONFIG)}] = QByteArray::fromHex("0001");
        arm.set_connection(bus_link);
        return arm;
    }
    static VisArm &model_of(ProductArm &arm) { return dynamic_cast<VisArm &>(*arm.visualisation); }
    // The last frame of `packet` the bus got for `device`, once `done` holds for it.
    bool last_frame_becomes(PacketID packet, int device, const std::function<bool(const std::vector<float> &)> &done)
    {
        return run_until(
            [&] {
                const auto frames = bus.frames_of(pid(packet), device);
                return !frames.empty() && done(frames.back());
            },
            10s);
    }
    // Presses the first arrow of a joint, waits for the demand on the bus, releases and waits for
    // the 0; the demand the bus got while the arrow was held.
    std::optional<float> press_and_release(ProductArm &arm, int joint_id, PacketID packet)
    {
        const auto at = screen->joint_arrow(model_of(arm), arm.DEVICE_ID_TO_JOINT().at(joint_id));
        if (!at) {
            ADD_FAILURE() << "the viewport picks no arrow of board " << joint_id;
            return std::nullopt;
        }
        screen->press(*at);
        const bool driven = last_frame_becomes(packet, joint_id, [](const auto &f) { return !f.empty() && f[0] != 0; });
        std::optional<float> held;
        if (driven)
            held = bus.frames_of(pid(packet), joint_id).back()[0];
        screen->release(*at);
        EXPECT_TRUE(driven) << "no demand while the arrow is held";
        EXPECT_TRUE(last_frame_becomes(packet, joint_id, [](const auto &f) { return f == std::vector<float>{0}; }))
            << "the release sent no 0";
        return held;
    }

    std::unique_ptr<VisSceneFixture> scene;
    std::unique_ptr<ControlPanelScreen> screen;
    PanelSection section{QStringLiteral("section_control")};
    std::unique_ptr<HUD3DArmControlPanel> panel;
    UdpDevice bus;
    CommConnection *bus_link = nullptr;
};

TEST_F(ControlPanelOnTheScreen, VelocityMovesTheSimulatedJointUntilReleasedAndJogMovesItByTheIncrement)
{
    ProductArm &arm = make("ProductVelto5");
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    selection->set_selected_device(&arm);
    Device *board = arm.joints_list()[4];
    ASSERT_TRUE(run_until([&] { return position_of(board).has_value(); }, 10s));
    open_panel();
    const QString joint_name = arm.DEVICE_ID_TO_JOINT().at(board->device_id());
    // The arrow half that drives the joint up, where the viewport picks it.
    const auto up_arrow = [&]() -> std::optional<QPoint> {
        JointController *joint = model_of(arm).arm_controller()->joint_controller(joint_name);
        if (!joint || !joint->arrows())
            return std::nullopt;
        for (const auto &w : joint->arrow_widgets())
            if (w->direction > 0) {
                scene3d::Object3D *half = joint->arrows()->half(w.get() == joint->arrow_widgets().front().get() ? 0 : 1);
                screen->look_at(*half);
                return screen->pixel_of(picking::pick_id_of(half), screen->seen(*half));
            }
        return std::nullopt;
    };

    screen->tick(QStringLiteral("velocity_check"));
    ASSERT_EQ(panel->control_mode(), "velocity");
    auto at = up_arrow();
    ASSERT_TRUE(at) << "the viewport picks no up arrow";
    const double start = *position_of(board);
    screen->press(*at);
    EXPECT_TRUE(run_until([&] { return position_of(board).value_or(start) > start + 0.05; }, 10s))
        << "the held arrow did not move the simulated joint";
    screen->release(*at);
    run_for(300ms); // the stop reaches the board and its position is reported again
    const double stopped = position_of(board).value_or(0.0);
    run_for(500ms);
    EXPECT_NEAR(position_of(board).value_or(0.0), stopped, 1e-3) << "the joint still moves after the release";

    screen->tick(QStringLiteral("position_check"));
    ASSERT_EQ(panel->control_mode(), "jog");
    at = up_arrow();
    ASSERT_TRUE(at);
    // The first jog indexes the joint where it stands; each one after moves it by the increment.
    screen->press(*at);
    screen->release(*at);
    run_for(300ms);
    const double before = *position_of(board);
    screen->press(*at);
    screen->release(*at);
    const double target = before + 5 * RAD;
    EXPECT_TRUE(run_until([&] { return std::abs(position_of(board).value_or(before) - target) < 0.01; }, 10s))
        << "the jog did not take the joint to " << target << " (it is at " << position_of(board).value_or(0) << ")";
    run_for(500ms);
    EXPECT_NEAR(position_of(board).value_or(0), target, 0.01) << "the joint left the jog's target";
}

TEST_F(ControlPanelOnTheScreen, TheFactoryModesDriveTheJointWhileItsArrowIsHeld)
{
    struct Case {
        const char *check;
        const char *mode;
        PacketID packet;
        double held; // the magnitude: the factory gain of 20 %, or 200 mA
    } const cases[] = {
        {"openloop_check", "openloop", PacketID::OPENLOOP, 0.2},
        {"factory_current_check", "current", PacketID::CURRENT, 200},
    };
    auto &arm = arm_on_bus("ProductVelto5");
    selection->set_selected_device(&arm);
    open_panel();
    settings->set_factory_mode(true);
    ASSERT_TRUE(panel->factory_box_shown());
    const int joint = arm.joint_device_ids().at(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        screen->tick(QString::fromLatin1(c.check));
        ASSERT_EQ(panel->control_mode(), c.mode);
        const auto held = press_and_release(arm, joint, c.packet);
        ASSERT_TRUE(held);
        EXPECT_NEAR(std::abs(*held), c.held, 1e-5);
        run_for(300ms);
        EXPECT_EQ(bus.frames_of(pid(c.packet), joint).back(), std::vector<float>{0}) << "driven again after the release";
    }
}

TEST_F(ControlPanelOnTheScreen, TheLocalAndWorkFrameGizmosDriveTheArmWhileDragged)
{
    auto &arm = arm_on_bus("ProductMorvic7");
    const int base = *arm.get_base_device_id();
    const int km = arm.kinematics()->get_kinematics_base_device_id();
    bus.memory[{base, pid(PacketID::KM_END_POS)}] = float_payload({0, -900, 300, float(15 * RAD), 0, 0});
    selection->set_selected_device(&arm);
    scene->main_view->set_selected_arm(arm.visualisation.get());
    open_panel();
    VisArm &model = model_of(arm);
    // Drags the gizmo's y arrow until the bus gets the frame's demand along y, then lets go
    // until it gets six zeros, which no later pose report undoes.
    const auto drag_y = [&](BaseKinematicController &frame, PacketID packet, const QString &picture) {
        ASSERT_TRUE(run_until([&] { return frame.feedback.has_value(); }, 10s)) << "the gizmo follows the arm's pose";
        const auto y = screen->gizmo_y(frame.arrows());
        ASSERT_TRUE(y) << "the viewport picks no y arrow";
        screen->press(y->first);
        screen->move(y->second);
        ASSERT_EQ(frame.axis, std::optional<int>(1));
        EXPECT_TRUE(last_frame_becomes(packet, km, [](const auto &f) { return f.size() == 6 && f[1] > 20 && f[0] == 0; }))
            << "no demand along y";
        screen->shoot(picture);
        screen->release(y->second);
        EXPECT_TRUE(last_frame_becomes(packet, km, [](const auto &f) { return f == std::vector<float>(6, 0.0f); }))
            << "the release did not stop the arm";
        run_for(300ms);
        EXPECT_EQ(bus.frames_of(pid(packet), km).back(), std::vector<float>(6, 0.0f)) << "a pose report drove the arm again";
    };

    screen->tick(QStringLiteral("kinematics_check"));
    ASSERT_NO_FATAL_FAILURE(screen->choose_kinematics(QStringLiteral("Local")));
    ASSERT_EQ(panel->control_mode(), "local");
    LocalFrame &local = model.arm_controller()->local_frame();
    ASSERT_TRUE(local.arrows_shown());
    drag_y(local, PacketID::KM_END_VEL_LOCAL, QStringLiteral("control_panel_local.png"));

    // The work frame: set where the arm stands, its ghost let go of, then its gizmo dragged.
    ASSERT_NO_FATAL_FAILURE(screen->choose_kinematics(QStringLiteral("Work")));
    ASSERT_EQ(panel->control_mode(), "work");
    ASSERT_TRUE(panel->work_frame_control_panel());
    auto *work = dynamic_cast<WorkFrameControlPanel *>(panel->work_frame_control_panel()->side_controller());
    ASSERT_TRUE(work);
    ASSERT_TRUE(run_until([&] { return work->current_pose().has_value(); }, 10s));
    work->set_axis();
    ASSERT_TRUE(work->axis_set());
    ASSERT_TRUE(run_until([&] { return !bus.frames_of(pid(PacketID::WORK_FRAME), km).empty(); }, 10s));
    ASSERT_TRUE(work->ghost());
    const auto ghost = screen->gizmo_y(*work->ghost());
    ASSERT_TRUE(ghost) << "the viewport picks no y arrow of the ghost";
    screen->press(ghost->first);
    screen->release(ghost->first);
    EXPECT_EQ(panel->control_mode(), "work");
    WorkFrame &frame = *work->work_frame_controller();
    ASSERT_TRUE(frame.arrows_shown()) << "the ghost let go of does not drive in the frame";
    drag_y(frame, PacketID::KM_END_VEL_WORK, QStringLiteral("control_panel_work.png"));
}

TEST_F(ControlPanelOnTheScreen, AClickOnArmBWhileArmARunsStopsABeforeBMoves)
{
    // Both arms on one link, so the bus gets their frames in the order the station sent them;
    // B's boards under other ids, and its model beside A's.
    auto &a = arm_on_bus("ProductVelto5");
    auto &b = arm_on_bus("ProductVelto5", 20);
    model_of(b).set_position(0.8, 0, 0);
    selection->set_selected_device(&a);
    open_panel();
    screen->tick(QStringLiteral("position_check"));
    ASSERT_EQ(panel->control_mode(), "jog");
    const int a_joint = a.joint_device_ids().at(2), b_joint = b.joint_device_ids().at(2);
    const auto jog = pid(PacketID::INDEXED_POSITION), velocity = pid(PacketID::VELOCITY);

    // A jogged: its target stays latched, so A runs to it.
    auto at = screen->joint_arrow(model_of(a), a.DEVICE_ID_TO_JOINT().at(a_joint));
    ASSERT_TRUE(at);
    screen->press(*at);
    screen->release(*at);
    ASSERT_TRUE(run_until([&] { return bus.frames_of(jog, a_joint).size() >= 3; }, 10s)) << "A was not jogged";

    // The operator clicks B's model, which selects it, and jogs B.
    scene3d::UrdfModel &b_body = *model_of(b).arm();
    screen->look_at(b_body, 1.5);
    const auto on_b = screen->pixel_of(model_of(b).color_id(), screen->seen(b_body, {0, 0, 0.15f}));
    ASSERT_TRUE(on_b) << "the viewport picks no part of B's model";
    screen->press(*on_b);
    screen->release(*on_b);
    ASSERT_EQ(selection->selected(), &b);
    EXPECT_EQ(panel->product(), &b);
    at = screen->joint_arrow(model_of(b), b.DEVICE_ID_TO_JOINT().at(b_joint));
    ASSERT_TRUE(at);
    screen->press(*at);
    screen->release(*at);
    ASSERT_TRUE(run_until([&] { return !bus.frames_of(jog, b_joint).empty(); }, 10s)) << "B was not jogged";
    run_for(300ms);

    // In the order the bus got them: every joint of A got velocity 0 before B's first jog frame,
    // and from then on A got nothing but zeros.
    const std::vector<int> a_joints = a.joint_device_ids();
    const auto is_a = [&](int device) { return std::count(a_joints.begin(), a_joints.end(), device) > 0; };
    std::set<int> stopped;
    bool b_moved = false;
    int a_driven_after = 0;
    for (const auto &p : bus.received) {
        if (p.device_id == b_joint && p.packet_id == jog)
            b_moved = true;
        if (!is_a(p.device_id) || (p.packet_id != jog && p.packet_id != velocity))
            continue;
        const bool zero = p.packet_id == velocity && p.payload == float_payload({0});
        if (b_moved)
            a_driven_after += zero ? 0 : 1;
        else if (zero)
            stopped.insert(p.device_id);
    }
    EXPECT_TRUE(b_moved);
    EXPECT_EQ(a_driven_after, 0) << "frames that drive A after B moved";
    EXPECT_EQ(stopped, std::set<int>(a_joints.begin(), a_joints.end())) << "not every joint of A was stopped before B moved";
}

} // namespace
