// The arm control panel on real arm classes and their models, with a recording link and a virtual
// control clock: what each mode makes of an arrow press and its release, what the frame gizmos'
// demands become, that nothing reaches the bus for a disconnected arm, a board that is no joint or
// mode "position", that a press on another arm stops the first one before the second moves, that
// a held arrow, a held preset and a mode left behind end what they started, the master-arm rule
// of the presets (the emergency stop's hold stays), the side panels' placing, the factory mode in
// both directions and the arm control HUD button.
#include "hudpanels/modules/control_panel.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/enums/packets.h"
#include "global_settings.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/control_panel_sides.h"
#include "hudpanels/panel_section.h"
#include "products/devices/base_devices.h"
#include "products/devices/slot_values.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/control/kinematic_controllers/localframe.h"

#include "arm_product_fixture.h"
#include "board_memory_connection.h"
#include "control_frames.h"
#include "pick_events.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using Six = std::array<double, 6>;
using Sent = RecordingConnection::Sent;
// Radians per degree. The jog cases expect a step of 5 * DEG, about 0.0873 rad.
constexpr double DEG = std::numbers::pi / 180.0;

int pid(PacketID p) { return int(p); }

// A master arm as the arm and the panel see it: its stop holds, and whether its operator drives.
struct FakeMasterArm : MasterArmLink {
    // Public, so that a test can compare the names of the holders and not just whether the arm is
    // stopped.
    HoldSwitch holds;
    void target_released(MasterArmTarget *) override {}
    // The stop lasts as long as the returned Hold is kept. Two holders count separately, so
    // stopped() stays true until both have let go.
    HoldSwitch::Hold hold_stop(std::string holder) override { return holds.take(std::move(holder)); }
    bool stopped() const override { return holds.held(); }
    void wait_for_operator() override {}
};

// A side panel that records how it is driven.
struct FakeSide : OperatorPanel, WorkFrameSide {
    // What axis_set() reports. The spinner test flips it by hand to play a frame that the operator
    // has set or not set.
    bool set = false;
    QStringList shown_axis;
    int arrows_removed = 0;
    // The fake is wrapper and panel in one object, so the pointer a maker hands out is also the
    // one to look up in the section.
    OperatorPanel *side_controller() override { return this; }
    QString side_layout() const override { return QStringLiteral("side.qml"); }
    bool axis_set() const override { return set; }
    void show_axis(const QString &mode) override { shown_axis << mode; }
    void remove_all_arrows() override { ++arrows_removed; }
    // There is no work-frame panel behind the fake, so whoever asks for one gets null.
    WorkFramePanel *controller_panel() override { return nullptr; }
};

// Base fixture: arms with their models on a recording link, and one control panel in its own
// section. Tests press through the model or the panel, then read what one control period put on
// the link.
class ControlPanelTest : public ArmProductTest {
protected:
    // The base SetUp comes first because the link used at the end is set up there. The models are
    // installed without a view, since these tests call the models and arrows directly and need no
    // picking on a screen.
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
        link->is_connected = true;
    }
    void TearDown() override
    {
        // The panel goes before the arms and their models, which it refers to while it exists.
        panel.reset();
        // The makers are static and outlive a test. The spinner test stores lambdas that refer to
        // its local variables, so leaving them in place would let a later test call into a dead
        // stack frame.
        HUD3DArmControlPanel::make_kinematic_panel = {};
        HUD3DArmControlPanel::make_work_frame_panel = {};
        ArmProductTest::TearDown();
        vis_arms::uninstall_arm_models();
    }

    // Makes an arm by class name, on the fixture's link unless another connection is given.
    ProductArm &arm(const char *class_name, CommConnection *on = nullptr)
    {
        return make(class_name, on ? on : link.get());
    }
    HUD3DArmControlPanel &make_panel()
    {
        panel = std::make_unique<HUD3DArmControlPanel>(&section, nullptr);
        return *panel;
    }
    // Casts to a reference, so an arm whose visualisation is another type throws std::bad_cast
    // here instead of giving a null model to the test.
    static VisArm &model(ProductArm &a) { return dynamic_cast<VisArm &>(*a.visualisation); }
    std::vector<Sent> one_period() { return control_frames_of_one_period(*link, *clock); }

    // Declared before the panel, which is given its address: members are destroyed in reverse
    // order, so the section outlives the panel even without the reset in TearDown.
    PanelSection section{QStringLiteral("section_control")};
    std::unique_ptr<HUD3DArmControlPanel> panel;
};

TEST_F(ControlPanelTest, EachJointModeTurnsAPressIntoItsDemandAndTheReleaseEndsIt)
{
    // One press and release per row. When latched_indexed is empty, no position is set beforehand
    // and the jog is expected to count from 0.
    struct Case {
        const char *name;
        const char *arm_class;
        const char *mode;
        int joint; // index into the arm's joints
        std::optional<double> latched_indexed;
        PacketID packet;
        double pressed;
        double released;
    } const cases[] = {
        {"first-line grabber jaw", "ProductVelto5", "velocity", 0, {}, PacketID::VELOCITY, 3.0, 0},
        {"second-line grabber jaw", "ProductMorvic5", "velocity", 0, {}, PacketID::VELOCITY, 12.5, 0},
        {"other joint", "ProductVelto5", "velocity", 2, {}, PacketID::VELOCITY, 0.5, 0},
        {"open loop", "ProductVelto5", "openloop", 2, {}, PacketID::OPENLOOP, 0.5, 0},
        {"current", "ProductVelto5", "current", 2, {}, PacketID::CURRENT, 200, 0},
        // The release holds where the press went.
        {"jog from a latched position", "ProductVelto3", "jog", 1, 1.0, PacketID::INDEXED_POSITION, 1.0 + 5 * DEG,
         1.0 + 5 * DEG},
        {"jog from nothing", "ProductVelto3", "jog", 1, {}, PacketID::INDEXED_POSITION, 5 * DEG, 5 * DEG},
    };
    // Each row gets an arm and a panel of its own, so neither a latched demand nor a panel setting
    // carries over from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductArm &a = arm(c.arm_class);
        make_panel();
        panel->externally_set_control_mode(QString::fromLatin1(c.mode));
        const int id = a.joint_device_ids().at(size_t(c.joint));
        // Latched before the press, because the jog adds its step to this value: from 1.0 the
        // press must send 1.0 + 0.0873 = 1.0873, and with nothing latched 0.0873.
        if (c.latched_indexed)
            a.set_indexed_position(id, *c.latched_indexed);

        // +1 is the press of an arrow and 0 its release. The model passes both on to the panel,
        // which turns them into the packet of its current mode.
        model(a).control_command(id, +1);
        auto frames = one_period();
        // Stops the test when the packet is missing, since the next line dereferences the
        // optional.
        ASSERT_TRUE(value_sent(frames, id, c.packet)) << "nothing sent";
        EXPECT_NEAR(*value_sent(frames, id, c.packet), c.pressed, 1e-5);
        model(a).control_command(id, 0);
        frames = one_period();
        ASSERT_TRUE(value_sent(frames, id, c.packet));
        EXPECT_NEAR(*value_sent(frames, id, c.packet), c.released, 1e-5);
        // The panel goes before the arm it is driving, and the arm is taken out before the next
        // row makes its own.
        panel.reset();
        a.remove_self();
    }
}

TEST_F(ControlPanelTest, NothingReachesTheBusForADisconnectedArmABoardThatIsNoJointOrModePosition)
{
    struct Case {
        const char *name;
        const char *mode;
        bool connected;
        bool joint;
    } const cases[] = {
        {"disconnected", "velocity", false, true},
        {"not a joint", "velocity", true, false},
        {"mode position", "position", true, true},
        {"no mode", "none", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductArm &a = arm("ProductVelto5");
        // With the arm's callbacks in place, an empty period means that the demand was turned down
        // on the way, not that nobody was listening.
        make_panel().create_arm_callbacks();
        panel->externally_set_control_mode(QString::fromLatin1(c.mode));
        link->is_connected = c.connected;
        // 250 is used as an id outside the arm's joints. The other rows press a real joint, so
        // that connection or mode alone has to keep the bus quiet.
        const int id = c.joint ? a.joint_device_ids().at(1) : 250;
        model(a).control_command(id, +1);
        // Tries a frame demand as well as the joint press, so one silent period covers both ways
        // into the panel.
        model(a).global_ik_control_command_callback()(a, Six{1, 0, 0, 0, 0, 0});
        EXPECT_TRUE(one_period().empty());
        model(a).control_command(id, 0);
        // The release has to be silent too: a zero sent for a press that never got through would
        // still be a frame on the bus.
        EXPECT_TRUE(one_period().empty());
        // The link is shared by the rows and the first one disconnects it. Each row puts it back
        // before its panel and arm go.
        link->is_connected = true;
        panel.reset();
        a.remove_self();
    }
}

TEST_F(ControlPanelTest, APressOnArmBStopsArmABeforeBMoves)
{
    ProductArm &a = arm("ProductVelto5");
    ProductArm &b = arm("ProductVelto5");
    // B's boards on the same bus under other ids, so every frame says which arm it is for.
    std::vector<int> b_ids;
    // Adding 20 moves B's ids clear of A's. With equal ids on one bus, a frame for A's joint could
    // not be told from one for B's.
    for (int id : a.device_ids)
        b_ids.push_back(id + 20);
    b.set_device_ids(b_ids);
    make_panel().externally_set_control_mode(QStringLiteral("velocity"));
    const int a_joint = a.joint_device_ids().at(2), b_joint = b.joint_device_ids().at(2);

    // Neither arm was selected by the test. The press itself makes its arm the panel's product,
    // which the check after it confirms.
    model(a).control_command(a_joint, +1);
    EXPECT_NEAR(*value_sent(one_period(), a_joint, PacketID::VELOCITY), 0.5, 1e-6);
    EXPECT_EQ(panel->product(), &a);

    // A's arrow is still held here, as no release was sent for it. Changing over to B is what has
    // to end A's movement.
    model(b).control_command(b_joint, +1);
    EXPECT_EQ(panel->product(), &b);
    const std::vector<int> a_joints = a.joint_device_ids();
    // Three periods rather than one, so that a demand for A still latched and sent again later
    // would show up.
    for (int period = 0; period < 3; ++period) {
        const auto frames = one_period();
        // A missing frame counts as -1 and fails, so B has to be driven in each of the periods.
        EXPECT_NEAR(value_sent(frames, b_joint, PacketID::VELOCITY).value_or(-1), 0.5, 1e-6);
        // Not one frame in which A still moves.
        for (const Sent &s : frames)
            if (s.packet_id == pid(PacketID::VELOCITY) && std::count(a_joints.begin(), a_joints.end(), s.device_id))
                EXPECT_EQ(s.data.as_floats().at(0), 0) << "A's joint " << s.device_id << " still driven";
    }
    // The loop above is also content when A gets no frame at all. Here a zero for A's pressed
    // joint has to be on the bus.
    EXPECT_NEAR(*value_sent(one_period(), a_joint, PacketID::VELOCITY), 0.0, 1e-9);
}

TEST_F(ControlPanelTest, FrameDemandsAreScaledAndSentInTheModesFrame)
{
    // One gizmo demand per row, three linear values and then three angular ones. Full linear input
    // gives 0.5 * 300 = 150 and full angular input 0.25. In the inverted row, input {0, 1, 0, 0,
    // 0, 1} becomes {0, -150, 0, 0, 0, 0.25}: y changes sign while the last angle keeps its own.
    // An empty packet means that nothing may be sent.
    struct Case {
        const char *name;
        const char *arm_class;
        bool inverted;
        const char *mode;
        Six input;
        std::optional<PacketID> packet;
        Six sent;
    } const cases[] = {
        {"global", "ProductMorvic7", false, "global", {1, 0, 0, 0, 0, 0}, PacketID::KM_END_VEL, {150, 0, 0, 0, 0, 0}},
        {"inverted first line", "ProductVelto5", true, "global", {0, 1, 0, 0, 0, 1}, PacketID::KM_END_VEL,
         {0, -150, 0, 0, 0, 0.25}},
        {"local", "ProductMorvic7", false, "local", {0, 0, 1, 1, 0, 0}, PacketID::KM_END_VEL_LOCAL,
         {0, 0, 150, 0.25, 0, 0}},
        {"work", "ProductMorvic7", false, "work", {0, 0, 0, 0, -1, 0}, PacketID::KM_END_VEL_WORK,
         {0, 0, 0, 0, -0.25, 0}},
        {"a joint mode sends no frame", "ProductMorvic7", false, "velocity", {1, 0, 0, 0, 0, 0}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductArm &a = arm(c.arm_class);
        a.inverted = c.inverted;
        make_panel().externally_set_control_mode(QString::fromLatin1(c.mode));
        const int base = a.kinematics()->get_kinematics_base_device_id();
        // The callback has to match the mode, as the gizmo of that frame would call it. The row in
        // mode "velocity" falls through to the global one, to show that a joint mode ignores a
        // frame demand.
        const auto &slot = QString::fromLatin1(c.mode) == QLatin1String("local") ? model(a).local_ik_control_command_callback()
                           : QString::fromLatin1(c.mode) == QLatin1String("work") ? model(a).work_ik_control_command_callback()
                                                                                 : model(a).global_ik_control_command_callback();
        slot(a, c.input);
        const auto frames = one_period();
        if (!c.packet) {
            EXPECT_TRUE(frames.empty());
        } else {
            // Checks the zeros as well as the driven values, so a demand leaking into another axis
            // fails. -999 makes a missing value fail, even where 0 is expected.
            for (size_t i = 0; i < 6; ++i)
                EXPECT_NEAR(value_sent(frames, base, *c.packet, i).value_or(-999), c.sent[i], 1e-5) << "value " << i;
            // The gizmo let go: six zeros in that frame.
            slot(a, Six{});
            // Zeros must really be sent after the gizmo is let go. Silence would read as -999 here
            // and fail.
            const auto stopped = one_period();
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(value_sent(stopped, base, *c.packet, i).value_or(-999), 0) << "value " << i;
        }
        panel.reset();
        a.remove_self();
    }
}

TEST_F(ControlPanelTest, AHeldArrowIsReleasedInItsOwnModeWhateverEndsIt)
{
    // A way to end a held arrow without the operator releasing it. Each is run against a fresh arm
    // and panel.
    struct Way {
        const char *name;
        std::function<void(ProductArm &)> run;
    };
    // The lambdas reach the panel through the fixture when they run. No panel exists yet at this
    // point; the loop makes one before it calls them.
    const Way ways[] = {
        {"mode changed to position", [&](ProductArm &) { panel->externally_set_control_mode(QStringLiteral("position")); }},
        {"mode changed to jog", [&](ProductArm &) { panel->choose_position(true); }},
        {"panel closed", [&](ProductArm &) { panel->close_panel(); }},
        {"another arm selected", [&](ProductArm &) { SelectedDeviceManager::instance->set_selected_device(nullptr); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ProductArm &a = arm("ProductVelto5");
        // Selected before the panel opens, so the panel has its arm when the velocity mode puts up
        // the arrows that the test needs.
        SelectedDeviceManager::instance->set_selected_device(&a);
        make_panel().open_panel();
        panel->externally_set_control_mode(QStringLiteral("velocity"));
        const int id = a.joint_device_ids().at(2);
        // Held through the arrow itself, so its removal releases it.
        JointController *joint = model(a).arm_controller()->joint_controller(a.DEVICE_ID_TO_JOINT().at(id));
        // Both are checked first, because the next step takes the first arrow widget and touches
        // it.
        ASSERT_TRUE(joint && joint->arrows());
        joint->arrow_widgets().at(0)->on_touch_down(pointer_above(0, 0));
        // Only the size is compared, since the test does not fix which direction the first arrow
        // stands for.
        EXPECT_NEAR(std::abs(value_sent(one_period(), id, PacketID::VELOCITY).value_or(0)), 0.5, 1e-6);
        way.run(a);
        // The zero is looked for under VELOCITY although two of the ways have changed the mode by
        // now. A release sent in the new mode would leave the old demand running, and the missing
        // value would fail as -1.
        EXPECT_EQ(value_sent(one_period(), id, PacketID::VELOCITY).value_or(-1), 0);
        panel.reset();
        a.remove_self();
    }
}

TEST_F(ControlPanelTest, APresetRunsWhileHeldAndHoldsTheMasterArmWithoutUndoingAnEmergencyStop)
{
    ProductArm &a = arm("ProductVelto5");
    SelectedDeviceManager::instance->set_selected_device(&a);
    make_panel();
    FakeMasterArm master;
    a.set_paired_master_arm(&master);
    // Declared after the master arm and so destroyed before it: the product's pointer is cleared
    // while the master still exists, also when an assertion leaves the test early.
    struct Unpair {
        ProductArm &arm;
        ~Unpair() { arm.set_paired_master_arm(nullptr); }
    } unpair{a};

    // Going to a preset does two things at once: it stops the master arm under the name "position
    // preset" and starts sending POS_PRESET_GO.
    panel->pos_preset_go(1);
    EXPECT_TRUE(master.stopped());
    EXPECT_EQ(master.holds.holders(), std::vector<std::string>{"position preset"});
    const auto running = one_period();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [](const Sent &s) { return s.packet_id == pid(PacketID::POS_PRESET_GO); }))
        << "no preset frame";
    // This is what the release of a preset button comes to: the hold on the master is given back
    // and each joint gets a velocity of 0.
    panel->send_velocity_zero_to_all_joint();
    EXPECT_FALSE(master.stopped());
    const auto stopped = one_period();
    for (int id : a.joint_device_ids())
        EXPECT_EQ(value_sent(stopped, id, PacketID::VELOCITY).value_or(-1), 0) << "joint " << id;

    // Under an emergency stop the preset's hold comes and goes; the stop's stays.
    HoldSwitch::Hold estop = master.hold_stop("emergency stop");
    panel->pos_preset_go(0);
    panel->send_velocity_zero_to_all_joint();
    EXPECT_TRUE(master.stopped());
    // stopped() alone cannot say whose hold is left, so the names are compared: the preset may
    // take away its own hold and no other.
    EXPECT_EQ(master.holds.holders(), std::vector<std::string>{"emergency stop"});

    // The panel hidden while the button is down ends the preset as a release would.
    estop.release();
    // The panel has to be open first, as it is the hiding of a shown panel that must end the
    // preset.
    panel->open_panel();
    panel->pos_preset_go(2);
    panel->close_panel();
    EXPECT_FALSE(master.stopped());
    EXPECT_EQ(value_sent(one_period(), a.joint_device_ids().at(1), PacketID::VELOCITY).value_or(-1), 0);
}

TEST_F(ControlPanelTest, TheKinematicsSpinnerPlacesAndRemovesTheSidePanels)
{
    // Filled in by the makers below once the panel calls them. The panel owns the fakes; these
    // pointers just watch them and must not be used after it is gone.
    FakeSide *kinematic = nullptr, *work = nullptr;
    HUD3DArmControlPanel::make_kinematic_panel = [&] {
        auto made = std::make_unique<FakeSide>();
        kinematic = made.get();
        return std::unique_ptr<ControlPanelSide>(std::move(made));
    };
    HUD3DArmControlPanel::make_work_frame_panel = [&] {
        auto made = std::make_unique<FakeSide>();
        work = made.get();
        return std::unique_ptr<WorkFrameSide>(std::move(made));
    };
    ProductArm &a = arm("ProductMorvic7");
    SelectedDeviceManager::instance->set_selected_device(&a);
    make_panel().open_panel();
    EXPECT_EQ(section.index_of(panel.get()), 0);

    // The spinner's words differ from the mode names: "Position" means mode "kinematic", which is
    // not the silent mode "position" tested above.
    panel->update_from_kinematics_spinner(QStringLiteral("Position"));
    EXPECT_EQ(panel->control_mode(), "kinematic");
    ASSERT_TRUE(kinematic);
    EXPECT_EQ(section.index_of(kinematic), 1);
    EXPECT_TRUE(kinematic->shown());

    // Moved off 50 on purpose, so the check after the change of mode can see that entering "Work"
    // puts the gain back to 50.
    panel->set_velocity_value(80);
    panel->update_from_kinematics_spinner(QStringLiteral("Work"));
    EXPECT_EQ(panel->control_mode(), "work");
    EXPECT_EQ(panel->velocity_value(), 50);
    EXPECT_FALSE(section.contains(kinematic));
    ASSERT_TRUE(work);
    EXPECT_EQ(section.index_of(work), 1);
    ASSERT_FALSE(work->shown_axis.isEmpty());
    EXPECT_EQ(work->shown_axis.back(), "work");

    // A set frame stays on screen when the operator drives in the global frame.
    work->set = true;
    panel->update_from_kinematics_spinner(QStringLiteral("Global"));
    EXPECT_TRUE(section.contains(work));
    EXPECT_EQ(work->arrows_removed, 0);
    EXPECT_TRUE(model(a).arm_controller()->global_frame().arrows_shown());
    // The ghost released: back to driving in the work frame.
    panel->transition_to_work_controls();
    EXPECT_EQ(panel->control_mode(), "work");
    EXPECT_FALSE(model(a).arm_controller()->global_frame().arrows_shown());
    EXPECT_EQ(panel->kinematics_check(), "normal");
    // Unset, "Local" takes it away with its gizmos.
    work->set = false;
    panel->update_from_kinematics_spinner(QStringLiteral("Local"));
    EXPECT_FALSE(section.contains(work));
    // The counter runs over the whole test, so 1 means that this change to "Local" took the arrows
    // away once and no earlier step did.
    EXPECT_EQ(work->arrows_removed, 1);
    EXPECT_TRUE(model(a).arm_controller()->local_frame().arrows_shown());
}

// Boards with a memory for the joints' limits; one joint's writes of CURRENT_LIMIT time out.
class ControlPanelLimits : public ControlPanelTest {
protected:
    void TearDown() override
    {
        // The boards go back to the link before the memories go.
        for (auto &p : products)
            if (auto *a = dynamic_cast<ProductArm *>(p.get()))
                for (Device *d : a->device_list())
                    d->set_connection(link.get());
        ControlPanelTest::TearDown();
    }
    // Each pair is maximum first, then minimum, in the order of the packet's two floats. An empty
    // pair leaves the joint's cached value as it was.
    struct Limits {
        std::optional<std::pair<double, double>> current, factory;
        bool refuses = false;
    };
    // The arm's joints on the memory boards, their cached limits as given (nothing: unknown).
    void place(ProductArm &a, const std::vector<Limits> &joints)
    {
        // Joints without an entry stay on the connection they were made with, and entries beyond
        // the arm's last joint are ignored.
        for (size_t i = 0; i < joints.size() && i < a.joints_list().size(); ++i) {
            Device *d = a.joints_list()[i];
            BoardMemoryConnection &board = joints[i].refuses ? refusing : boards;
            d->set_connection(&board);
            Joint *j = d->capability<Joint>();
            // The current limit goes into the board's memory and into the joint's cache, so both
            // start out equal. The factory limit is set in the cache alone.
            if (joints[i].current) {
                board.put(d->device_id(), pid(PacketID::CURRENT_LIMIT),
                          PacketValue::floats({float(joints[i].current->first), float(joints[i].current->second)}));
                j->current_limit_max = joints[i].current->first;
                j->current_limit_min = joints[i].current->second;
            }
            if (joints[i].factory) {
                j->factory_current_limit_max = joints[i].factory->first;
                j->factory_current_limit_min = joints[i].factory->second;
            }
        }
        // Applies to the second board memory as a whole, so a joint refuses its limit by being
        // placed on it.
        refusing.refused_packets = {pid(PacketID::CURRENT_LIMIT)};
    }
    static std::optional<double> current_max(ProductArm &a, size_t joint)
    {
        return a.joints_list()[joint]->capability<Joint>()->current_limit_max.get();
    }
    static std::optional<double> current_min(ProductArm &a, size_t joint)
    {
        return a.joints_list()[joint]->capability<Joint>()->current_limit_min.get();
    }
    BoardMemoryConnection boards, refusing;
};

TEST_F(ControlPanelLimits, TorqueShowsTheLargestShareOfTheFactoryLimitsAndAZeroFactoryLimitDoesNotCount)
{
    ProductArm &a = arm("ProductVelto5");
    // Joint 0 is the jaw; 1 at 50 %, 2 at 30 % of its maximum but 60 % of its minimum, 3 with a
    // factory limit of 0, 4 unknown.
    place(a, {{{{100, -100}}, {{1000, -1000}}},
              {{{500, -500}}, {{1000, -1000}}},
              {{{300, -600}}, {{1000, -1000}}},
              {{{900, -900}}, {{0, 0}}},
              {}});
    make_panel();
    // Joint 1 gives 500/1000 = 50 %. Joint 2 gives 300/1000 = 30 % and 600/1000 = 60 %, and the
    // larger counts. Joint 3 would divide by 0 and joint 4 has no limits, so both are left out and
    // 60 is shown.
    EXPECT_EQ(panel->torque_value(), 60);
    // The jaw at 10 % of its factory minimum.
    EXPECT_EQ(panel->grip_value(), 10);
    // A jaw whose factory minimum is 0 leaves the grip as shown.
    a.joints_list()[0]->capability<Joint>()->factory_current_limit_min = 0;
    EXPECT_EQ(panel->grip_value(), 10);
}

TEST_F(ControlPanelLimits, TorqueAndGripWritesShowWhatTheBoardsTookAndNameAJointThatRefused)
{
    struct Case {
        const char *name;
        bool refuses;
        int shown_torque;
        const char *note;
    } const cases[] = {
        {"taken", false, 80, ""},
        {"refused", true, 50, "Torque limit refused by joint "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductArm &a = arm("ProductVelto3");
        // Joint 1 alone sets the starting torque of 500/1000 = 50 %, as joint 2 has a factory
        // limit of 0. The jaw's share of 200/1000 belongs to the grip.
        place(a, {{{{100, -200}}, {{1000, -1000}}}, {{{500, -500}}, {{1000, -1000}}, c.refuses}, {{{900, -900}}, {{0, 0}}}});
        make_panel();
        ASSERT_EQ(panel->torque_value(), 50);
        QSignalSpy shown(panel.get(), &HUD3DArmControlPanel::torque_value_changed);
        // Waits for the coroutine to finish, so the checks below see the result of the write. It
        // gives false when a joint refused.
        EXPECT_EQ(QCoro::waitFor(panel->set_torque(80)), !c.refuses);
        EXPECT_EQ(panel->torque_value(), c.shown_torque);
        // The signal is needed after a refusal too: the value is still 50, but a slider dragged to
        // 80 has to be told to go back.
        EXPECT_GE(shown.count(), 1) << "the slider is not told to show the boards' value";
        if (*c.note)
            EXPECT_TRUE(panel->note().startsWith(QString::fromLatin1(c.note))) << panel->note().toStdString();
        else
            EXPECT_TRUE(panel->note().isEmpty()) << panel->note().toStdString();
        // Builds the id as the note writes it, two upper-case digits after a lower-case 0x. An id
        // of 10 gives "0x0a", then "0X0A", then "0x0A".
        if (c.refuses)
            EXPECT_TRUE(panel->note().contains(QStringLiteral("0x%1").arg(a.joints_list()[1]->device_id(), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"))));
        // The joint with a factory limit of 0 is never written, and the jaw keeps its limits.
        EXPECT_EQ(current_max(a, 2), 900);
        EXPECT_EQ(current_min(a, 0), -200);
        // On a refusal the attempt must be on record at the board, so a joint that was never asked
        // does not pass as one that refused.
        EXPECT_FALSE(refusing.writes.empty() && c.refuses);

        // The grip writes the jaw's minimum only.
        EXPECT_TRUE(QCoro::waitFor(panel->set_grip(40)));
        // 40 % of the factory minimum of -1000 is -400. The maximum stays at the 100 it had
        // before.
        EXPECT_EQ(current_max(a, 0), 100);
        EXPECT_EQ(current_min(a, 0), -400);
        EXPECT_EQ(panel->grip_value(), 40);
        panel.reset();
        a.remove_self();
    }
}

TEST_F(ControlPanelLimits, PresetNamesComeFromTheArmsNameBoardAndTheDefaultsFillTheRest)
{
    ProductArm &a = arm("ProductVelto5");
    Device *names = a.pos_preset_name_device();
    ASSERT_TRUE(names);
    names->set_connection(&boards);
    // Encodes a name the way a preset slot holds it, as a list of integers, so that the panel has
    // to decode it again.
    const auto name_packet = [](const QString &name) {
        const auto payload = slot_values::preset_name_payload(name);
        return PacketValue::ints(PacketValue::IntList(payload.begin(), payload.end()));
    };
    // Slot 1 never answers, slot 2 holds an empty name.
    boards.put(names->device_id(), pid(PacketID::POS_PRESET_NAME_0), name_packet(QStringLiteral("Stow")));
    // The four slots have consecutive packet ids counted from POS_PRESET_NAME_0, so + 2 is the
    // third name. Nothing is put at + 1, which leaves that slot without an answer.
    boards.put(names->device_id(), pid(PacketID::POS_PRESET_NAME_0) + 2, name_packet(QString()));
    boards.put(names->device_id(), pid(PacketID::POS_PRESET_NAME_0) + 3, name_packet(QStringLiteral("Deploy")));
    make_panel();
    const QStringList expected{QStringLiteral("Stow"), QStringLiteral("Preset 1"), QStringLiteral("Preset 2"),
                               QStringLiteral("Deploy")};
    // The names arrive one read at a time while the event loop runs, so the test waits for the
    // full list instead of checking it straight after the panel is made.
    EXPECT_TRUE(run_until([&] { return panel->pos_preset_names() == expected; }, std::chrono::seconds(5)))
        << panel->pos_preset_names().join(u',').toStdString();

    // A product that is no arm shows the defaults, and its preset buttons send nothing.
    HSProduct &light = make<HSProduct>("ProductHL", link.get());
    SelectedDeviceManager::instance->set_selected_device(&light);
    EXPECT_EQ(panel->product(), &light);
    EXPECT_EQ(panel->pos_preset_names(), (QStringList{QStringLiteral("Preset 0"), QStringLiteral("Preset 1"),
                                                      QStringLiteral("Preset 2"), QStringLiteral("Preset 3")}));
    panel->pos_preset_go(0);
    panel->send_velocity_zero_to_all_joint();
    EXPECT_TRUE(one_period().empty());
}

TEST_F(ControlPanelLimits, TheReferencePollWaitsWhileAutoconfigurationIsPausedAndStopsOnceBothAreKnown)
{
    // The period is static and so shared with other tests. It is shortened here to get through
    // many polls quickly, and put back to 500 ms at the end.
    HUD3DArmControlPanel::reference_poll_period = std::chrono::milliseconds(5);
    // Makes a connection manager only if there is none yet. The pointer owns just the one made
    // here, and a manager that already existed is left alone at the end.
    std::unique_ptr<ConnectionManager> made = ConnectionManager::instance() ? nullptr : std::make_unique<ConnectionManager>();
    ConnectionManager *manager = ConnectionManager::instance();
    ProductArm &a = arm("ProductVelto3");
    place(a, {{{{100, -200}}, {{1000, -1000}}}, {{{500, -500}}, {{1000, -1000}}}, {}});
    // This joint has no cached limits but counts as connected, and its board holds both packets.
    // Its limits can therefore become known only by being read from there.
    a.joints_list()[2]->connected = true;
    a.joints_list()[2]->set_connection(&boards);
    boards.put(a.joints_list()[2]->device_id(), pid(PacketID::CURRENT_LIMIT), PacketValue::floats({700, -700}));
    boards.put(a.joints_list()[2]->device_id(), pid(PacketID::CURRENT_LIMIT_FACTORY), PacketValue::floats({1000, -1000}));
    make_panel();
    // Taken before the panel opens, so that the poll finds autoconfiguration paused from its first
    // round.
    HoldSwitch::Hold paused = manager->hold_autoconfig("another tool");
    panel->open_panel();
    // About ten poll periods, enough for a poll that ignored the pause to have filled in a
    // reference. -1 stands for a reference not yet known.
    run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(panel->initial_grip_reference(), -1);
    EXPECT_EQ(panel->initial_torque_reference(), -1);
    EXPECT_TRUE(panel->reference_poll_running());

    paused.release();
    // The grabber's jaw: |-200 / -1000|; the last joint heard from is read, then the shown torque
    // becomes the reference.
    EXPECT_TRUE(run_until([&] { return panel->initial_torque_reference() != -1; }, std::chrono::seconds(5)));
    EXPECT_EQ(panel->initial_grip_reference(), 20);
    EXPECT_EQ(panel->initial_torque_reference(), panel->torque_value());
    EXPECT_TRUE(run_until([&] { return !panel->reference_poll_running(); }));
    HUD3DArmControlPanel::reference_poll_period = std::chrono::milliseconds(500);
    // Resets the panel here because a manager made by this test is destroyed at its end, before
    // TearDown would get to the panel.
    panel.reset();
}

TEST_F(ControlPanelTest, FactoryModeFollowsTheSettingBothWaysAndLeavingItEndsItsModes)
{
    GlobalSettings settings;
    settings.set_connections_enabled(true);
    ProductArm &a = arm("ProductVelto5");
    SelectedDeviceManager::instance->set_selected_device(&a);
    // Made directly and not through make_panel(), which passes null for the settings that this
    // test has to switch.
    panel = std::make_unique<HUD3DArmControlPanel>(&section, &settings);
    EXPECT_FALSE(panel->factory_mode());
    EXPECT_FALSE(panel->factory_box_shown());
    settings.set_factory_mode(true);
    EXPECT_TRUE(panel->factory_box_shown());

    // Set on the factory box and read back on the panel: both the gain and the mode must cross
    // over. The press then sends 30 % as 0.3.
    panel->factory_box()->set_velocity_value(30);
    panel->factory_box()->choose_openloop(true);
    EXPECT_EQ(panel->control_mode(), "openloop");
    EXPECT_EQ(panel->velocity_value(), 30);
    const int id = a.joint_device_ids().at(2);
    model(a).control_command(id, +1);
    EXPECT_NEAR(value_sent(one_period(), id, PacketID::OPENLOOP).value_or(0), 0.3, 1e-6);

    // The joint is still being pressed in open loop at this point, so leaving factory mode has to
    // end a running demand as well as change the mode.
    settings.set_factory_mode(false);
    EXPECT_FALSE(panel->factory_box_shown());
    EXPECT_EQ(panel->control_mode(), "velocity");
    EXPECT_EQ(panel->velocity_check(), "down");
    const auto frames = one_period();
    for (int joint : a.joint_device_ids())
        EXPECT_EQ(value_sent(frames, joint, PacketID::OPENLOOP).value_or(0), 0) << "joint " << joint;
    // Looks at each frame of the period, whatever board it is for, so a non-zero open-loop frame
    // next to a zero one is also caught.
    EXPECT_FALSE(std::any_of(frames.begin(), frames.end(), [](const Sent &s) {
        return s.packet_id == pid(PacketID::OPENLOOP) && s.data.as_floats().at(0) != 0;
    }));
    // The settings are local to this test, so the panel that was given their address goes first.
    panel.reset();
}

TEST_F(ControlPanelTest, TheStationsSidePanelsGoBesideThePanelInTheirModesOnly)
{
    // Installed before the spinner is used, since the panel turns to the makers when a mode first
    // needs its side panel.
    control_panel_sides::install();
    ProductArm &a = arm("ProductMorvic7");
    SelectedDeviceManager::instance->set_selected_device(&a);
    make_panel().open_panel();
    panel->update_from_kinematics_spinner(QStringLiteral("Position"));
    ASSERT_TRUE(panel->kinematic_control_panel());
    OperatorPanel *target = panel->kinematic_control_panel()->side_controller();
    EXPECT_EQ(section.index_of(target), 1);
    EXPECT_TRUE(target->shown());
    panel->update_from_kinematics_spinner(QStringLiteral("Work"));
    EXPECT_FALSE(section.contains(target));
    ASSERT_TRUE(panel->work_frame_control_panel());
    OperatorPanel *work = panel->work_frame_control_panel()->side_controller();
    EXPECT_EQ(section.index_of(work), 1);
    EXPECT_FALSE(panel->work_frame_control_panel()->axis_set());
    // Unset, the work frame goes with the global frame; the control panel closed takes the rest.
    panel->update_from_kinematics_spinner(QStringLiteral("Global"));
    EXPECT_FALSE(section.contains(work));
    panel->close_panel();
    EXPECT_TRUE(section.panels().isEmpty());
    // The panel owns the side panels, so it is taken down before the makers are emptied.
    panel.reset();
    control_panel_sides::uninstall();
}

TEST_F(ControlPanelTest, TheArmControlButtonOpensAndClosesThePanel)
{
    MainScreenServices services;
    // The screen has to exist first, because the panel is placed in one of its sections. The
    // button therefore finds the panel through the instance at the time of the click, and does
    // nothing if there is none.
    services.toggle_control_panel = [](bool on) {
        if (HUD3DArmControlPanel *p = HUD3DArmControlPanel::instance)
            on ? p->open_panel() : p->close_panel();
    };
    HCMainBackgroundWidget screen(services, nullptr);
    panel = std::make_unique<HUD3DArmControlPanel>(screen.section_control(), nullptr);
    // Building the panel does not initialise it; the first opening does.
    EXPECT_FALSE(panel->initialised());
    screen.hud_control()->set_button_state(QStringLiteral("down"));
    EXPECT_EQ(screen.section_control()->index_of(panel.get()), 0);
    EXPECT_TRUE(panel->shown());
    EXPECT_TRUE(panel->initialised());
    screen.hud_control()->set_button_state(QStringLiteral("normal"));
    EXPECT_FALSE(screen.section_control()->contains(panel.get()));
    EXPECT_FALSE(panel->shown());
    // The section belongs to the local screen, so the panel has to go before the test ends and not
    // in TearDown.
    panel.reset();
}

} // namespace
