// The USB HID master arm against a fake HID back end and a fake arm: report handling, the button
// logic on a hand-moved clock, the mapping step and the demands it sends, pairing, mapping files,
// and the reader threads handing every action on the arm to the GUI thread.
#include "HC_Core/devicemanager/hidmasterarm.h"

#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/linked_product.h"
#include "fake_hid.h"
#include "fake_packet_connection.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cmath>
#include <map>

using namespace std::chrono_literals;

namespace {

using E = HIDMasterArmEnum;

// These masks pick the arm line a fake target belongs to. The HS1 pair is steered with
// INDEXED_POSITION and paused with zero velocity; the HS2 pair below is steered with
// POSITION_VELOCITY_DEMAND and paused by holding its position.
constexpr unsigned VELTO = MasterArmTarget::HS1_ACTUATOR | MasterArmTarget::HS1_GRABBER;
constexpr unsigned MORVIC = MasterArmTarget::HS2_ACTUATOR | MasterArmTarget::HS2_GRABBER;

// --- Reports ---

uint8_t bits(bool pause, bool stow, bool deploy) { return uint8_t(pause | (stow << 1) | (deploy << 2)); }

// The raw value whose decoded position is closest to `radians`.
uint16_t raw_position(double radians) { return uint16_t(std::lround(radians * E::AXIS_SCALE / E::POSITION_SCALE)); }

// Unless a test asks for threads, the arm does nothing by itself: the test plays the loops by
// calling connection_cycle, on_report and main_cycle in turn, and time moves when it writes `now`.
// That makes double clicks and three-second holds exact and instant.
class HidMasterArmTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
    void TearDown() override
    {
        // The arm goes first, while the clock, link flag and fake device that its callbacks and
        // back end use still exist, and before the loop periods change under it.
        arm.reset();
        // The periods are static, so a value shortened by one test would carry over into the next
        // one if it were not put back here.
        HIDMasterArm::MAIN_LOOP_PERIOD = std::chrono::duration<double>(0.05);
        HIDMasterArm::CONNECTION_LOOP_PERIOD = std::chrono::duration<double>(0.5);
    }

    // Assigning to `arm` builds the new arm before the old one is destroyed. Tests that build
    // several arms in a loop therefore reset the old one at the end of each round, so that two
    // never exist side by side.
    HIDMasterArm &make_arm(bool threads = false)
    {
        HIDMasterArm::Options o;
        o.backend = std::make_unique<FakeBackend>(hid);
        o.clock = [this] { return now.load(); };
        o.start_threads = threads;
        // The connection passed in is ignored: one flag stands for the state of every link, so a
        // test can take the link down without having a connection at all.
        o.connection_up = [this](const CommConnection *) { return link_up.load(); };
        arm = std::make_unique<HIDMasterArm>(std::move(o));
        return *arm;
    }
    // A connected arm paired with `target`, whose first reports arrived.
    HIDMasterArm &ready_arm(FakeArm &target)
    {
        // The order matters. Reports fed to an arm that is not connected leave its button states
        // at zero, so the connection comes before the reports. The first reports have every button
        // released, which leaves the arm connected, with data, and paused.
        make_arm();
        arm->connection_cycle();
        arm->set_target_product(&target);
        feed_all(bits(false, false, false));
        cycle();
        return *arm;
    }
    // main_cycle posts its actions on the target to the GUI thread instead of running them. The
    // flush after it carries them out before the test looks; the flush before it lets the cycle
    // start from a state in which earlier posts are done.
    void cycle()
    {
        QCoreApplication::sendPostedEvents();
        arm->main_cycle();
        QCoreApplication::sendPostedEvents();
    }
    // 32767 is the joystick's centre in a raw range of 0 to 65534, so the defaults mean no
    // deflection. Axis B comes before axis A in the report, hence the parameter order.
    void feed_buttons(uint8_t b, uint16_t joy_b = 32767, uint16_t joy_a = 32767)
    {
        arm->on_report(E::HANDLE, report(1, {joy_b, joy_a}, b));
    }
    // The second value of the position report is the one that joint_positions() returns at index 3
    // and that drives device 195. Tests move this single joint and leave the others at 1000.
    void feed_all(uint8_t b, uint16_t position_slot3 = 1000)
    {
        feed_buttons(b);
        arm->on_report(E::JOINT_VELOCITY, report(2, {32767, 40000, 32767, 32767, 32767, 32767}));
        arm->on_report(E::JOINT_POSITION, report(3, {1000, position_slot3, 1000, 1000, 1000, 1000}));
    }
    // Entries queued on the fake link for this device and packet.
    static std::vector<PacketValue> queued(const FakePacketConnection &c, int device_id, PacketID packet)
    {
        // Entries keep their queue order and duplicates are kept too, so comparing the result with
        // a one-element vector also proves that the packet was queued exactly once.
        std::vector<PacketValue> out;
        for (const auto &e : c.queue)
            if (e.device_id == device_id && e.packet_id == int(packet))
                out.push_back(e.data);
        return out;
    }
    // A demand can leave in two ways: queued on the connection, or sent at once through the
    // callback. The callback records into `sent_now`, so a test can tell which way a demand took.
    HIDMasterArm::DemandLink link_to(FakePacketConnection &c)
    {
        return {&c, [this](int d, int p, const PacketValue &v) { sent_now.push_back({d, p, v}); }};
    }

    // Shared with the back end inside the arm, so the test can unplug the device, push reports and
    // read the light reports while the arm uses it. Its `plugged` flag is changed under the mutex
    // `m`.
    std::shared_ptr<FakeHid> hid = std::make_shared<FakeHid>();
    // Atomic, as is `link_up`, because an arm with running threads can call the clock and link
    // callbacks from a thread other than the one that writes them.
    std::atomic<double> now{100.0};
    std::atomic<bool> link_up{true};
    std::unique_ptr<HIDMasterArm> arm;
    struct Sent {
        int device_id;
        int packet_id;
        PacketValue data;
    };
    // Grows over all passes of a test and is not cleared between them, so a count taken late
    // covers every earlier pass as well.
    std::vector<Sent> sent_now;
};

// --- Connection and lights ---

TEST_F(HidMasterArmTest, ConnectsWithThreeInterfacesAndLightsUpOnTheFirstReport)
{
    make_arm();
    EXPECT_FALSE(arm->connected());
    arm->connection_cycle();
    ASSERT_TRUE(arm->connected());
    // Being connected and having data are separate states: a cycle on an open device that has not
    // reported yet must not claim data.
    cycle();
    EXPECT_FALSE(arm->data_available());

    feed_buttons(0);
    cycle();
    EXPECT_TRUE(arm->data_available());
    EXPECT_FALSE(arm->masterarm_is_active());
    EXPECT_EQ(arm->light_states(), (std::vector<int>{E::SLOW_FLASH, E::SLOW_FLASH, E::SLOW_FLASH}));
    // Each entry is a light number from 1 to 3 and the state written to it. Only the last six are
    // compared, which leaves room for writes made before the first report.
    const auto lights = hid->channel(E::HANDLE)->lights();
    ASSERT_GE(lights.size(), 3u);
    // The flash starts from dark so the three lights flash in step.
    EXPECT_EQ(std::vector(lights.end() - 6, lights.end()),
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 3}, {2, 3}, {3, 3}}));
    // Lights are written through the handle interface alone; the joint interfaces are just read.
    EXPECT_TRUE(hid->channel(E::JOINT_VELOCITY)->lights().empty());

    // Unplugged: not connected at the next look, lights off, no data.
    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    arm->connection_cycle();
    EXPECT_FALSE(arm->connected());
    // The loss arrives in two stages: connection_cycle clears `connected`, and the next main cycle
    // drops the data and turns the lights off.
    cycle();
    EXPECT_FALSE(arm->data_available());
    EXPECT_EQ(arm->light_states(), (std::vector<int>{E::OFF, E::OFF, E::OFF}));
}

TEST_F(HidMasterArmTest, FewerThanThreeInterfacesIsNotConnected)
{
    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    make_arm();
    EXPECT_FALSE(arm->connect());
    cycle();
    EXPECT_FALSE(arm->connected());
    // A pause press fed without a device must not reach the button logic, so all three states stay
    // at zero after the cycle.
    feed_buttons(bits(true, false, false));
    cycle();
    EXPECT_EQ(arm->button_states(), (std::vector<int>{0, 0, 0}));
}

TEST_F(HidMasterArmTest, AFailedReadDropsTheDeviceUntilItIsFoundAgain)
{
    make_arm();
    arm->connection_cycle();
    // One failing interface out of three is enough to drop the whole device. With no reader
    // threads running, read_waiting_reports does the read that meets the failure.
    hid->channel(E::JOINT_POSITION)->fail = true;
    arm->read_waiting_reports();
    EXPECT_FALSE(arm->hid_connected());
    arm->connection_cycle(); // opens it again
    EXPECT_TRUE(arm->hid_connected());
}

// --- Button logic ---

struct Step {
    // Seconds after the fixed start of 1000 used by run(). Later runs on the same arm use larger
    // values, because the arm remembers its earlier presses and their times.
    double t;
    // Buttons held at time t, which are the input of the step.
    bool pause, stow, deploy;
    // What the arm must report right after the cycle at time t.
    bool active, stow_go, deploy_go;
};

class ButtonLogicTest : public HidMasterArmTest {
protected:
    // Plays the steps on one arm, with one report set and one cycle per step. The arm sees nothing
    // between two steps, so a hold is noticed at the first step past its limit. Checks do not stop
    // the run, and the label, index and time in the message identify the failing step.
    void run(const char *what, const std::vector<Step> &steps)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            now = 1000.0 + s.t;
            feed_all(bits(s.pause, s.stow, s.deploy));
            cycle();
            EXPECT_EQ(arm->masterarm_is_active(), s.active) << what << " step " << i << " t=" << s.t;
            EXPECT_EQ(arm->stow_go(), s.stow_go) << what << " step " << i << " t=" << s.t;
            EXPECT_EQ(arm->deploy_go(), s.deploy_go) << what << " step " << i << " t=" << s.t;
        }
    }
    // Outlives the arm in these tests, since TearDown resets the arm before the fixture's members
    // are destroyed.
    FakeArm target{"arm", VELTO};
};

TEST_F(ButtonLogicTest, PauseClickActivatesAndDoubleClickStaysPaused)
{
    ready_arm(target);
    // A press pauses at once and the release decides what follows. The release at 1.2 activates
    // the arm; the press at 1.4 comes 0.2 s later, inside the 0.5 s window, so its release at 1.5
    // leaves the arm paused. The press at 3.7 comes 0.6 s after the release at 3.1 and counts as a
    // fresh click.
    run("pause", {
                     {0.0, false, false, false, false, false, false},
                     {1.0, true, false, false, false, false, false},  // held: paused
                     {1.2, false, false, false, true, false, false},  // click: active
                     {1.4, true, false, false, false, false, false},  // again within 0.5 s
                     {1.5, false, false, false, false, false, false}, // double click: stays paused
                     {3.0, true, false, false, false, false, false},
                     {3.1, false, false, false, true, false, false},  // a later click: active
                     {3.7, true, false, false, false, false, false},  // 0.6 s after: a new click
                     {3.8, false, false, false, true, false, false},
                 });
    EXPECT_EQ(arm->light_states(), (std::vector<int>{E::ON, E::ON, E::ON}));
}

TEST_F(ButtonLogicTest, HoldingStowDrivesWhileHeldAndDoubleClickKeepsGoing)
{
    ready_arm(target);
    // A held preset button makes the arm active by itself, with no pause click needed, and the
    // release pauses it again. The step at 4.0 shows that holding past three seconds changes
    // nothing as long as pause is not held too.
    run("hold", {
                    {0.0, false, true, false, true, true, false},
                    {2.0, false, true, false, true, true, false},
                    {4.0, false, true, false, true, true, false}, // long without pause: still going
                    {4.1, false, false, false, false, false, false},
                });
    // The second press at 10.3 comes 0.2 s after the release at 10.1, so letting go at 10.4 keeps
    // the arm driving with no button down. Pressing deploy at 13.0 replaces that drive, and its
    // release at 13.2 stops the arm instead of returning to stow.
    run("double click", {
                            {10.0, false, true, false, true, true, false},
                            {10.1, false, false, false, false, false, false},
                            {10.3, false, true, false, false, false, false}, // second press: paused
                            {10.4, false, false, false, true, true, false},  // released: goes on
                            {12.0, false, false, false, true, true, false},
                            {13.0, false, false, true, true, false, true}, // deploy ends it the same cycle
                            {13.2, false, false, false, false, false, false},
                        });
    // The same double click on deploy, latched at 20.5. The pause press at 21.0 drops the latch,
    // so the release at 21.1 makes the arm active for normal control with no preset drive left
    // over.
    run("pause ends a double click", {
                                         {20.0, false, false, true, true, false, true},
                                         {20.2, false, false, false, false, false, false},
                                         {20.4, false, false, true, false, false, false},
                                         {20.5, false, false, false, true, false, true},
                                         {21.0, true, false, false, false, false, false},
                                         {21.1, false, false, false, true, false, false},
                                     });
    // Storing a preset takes pause together with stow or deploy. None of the steps above holds
    // both, so nothing may have been stored despite the long hold.
    EXPECT_TRUE(target.captures.empty());
}

TEST_F(ButtonLogicTest, AfterAnEmergencyStopOnlyTheOperatorsHandMakesTheArmActiveAgain)
{
    struct Case {
        const char *name;
        std::vector<Step> before; // the arm's state when the stop comes
        std::vector<Step> after;  // from the wait on
    };
    const std::vector<Case> cases{
        {"active after a pause click",
         {{0.0, true, false, false, false, false, false}, {0.2, false, false, false, true, false, false}},
         {{5.0, false, false, false, false, false, false},
          {6.0, true, false, false, false, false, false},
          {6.2, false, false, false, true, false, false}}},
        {"going to the stow preset after a double click",
         {{0.0, false, true, false, true, true, false},
          {0.1, false, false, false, false, false, false},
          {0.3, false, true, false, false, false, false},
          {0.4, false, false, false, true, true, false}},
         {{5.0, false, false, false, false, false, false},
          {6.0, true, false, false, false, false, false},
          {6.2, false, false, false, true, false, false}}},
        {"stow held all through the stop",
         {{0.0, false, true, false, true, true, false}},
         {{5.0, false, true, false, false, false, false},
          {9.0, false, true, false, false, false, false}, // a long hold stores nothing and drives nothing
          {9.5, false, false, false, false, false, false},
          {10.2, false, true, false, true, true, false}}}, // a new press drives again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new arm with no click history, paired with the same target, so
        // captures add up over all cases.
        ready_arm(target);
        run("before", c.before);
        // Takes effect at once: the two checks below run before any further cycle. Buttons already
        // down at this point must not count as the operator's consent, which is why the last case
        // has to release stow and press it anew.
        arm->wait_for_operator();
        EXPECT_FALSE(arm->masterarm_is_active());
        EXPECT_FALSE(arm->stow_go());
        run("after", c.after);
        // The fresh press in each `after` list ends the wait, after which the buttons work as
        // usual.
        EXPECT_FALSE(arm->waiting_for_operator());
        arm.reset();
    }
    EXPECT_TRUE(target.captures.empty());
}

TEST_F(ButtonLogicTest, PauseAndStowHeldThreeSecondsCaptureTheStowPresetOnce)
{
    ready_arm(target);
    // The three seconds count from the moment both buttons are down, not from the pause press:
    // stow joins at 0.5, so 3.4 is 2.9 s and too early, while 3.6 is long enough. Releasing both
    // at 7.0 must not pass for a pause click, so the arm stays paused.
    run("capture", {
                       {0.0, true, false, false, false, false, false},
                       {0.5, true, true, false, false, false, false},
                       {3.4, true, true, false, false, false, false},
                       {3.6, true, true, false, false, false, false}, // 3.1 s held
                       {4.0, true, true, false, false, false, false},
                       {6.0, true, true, false, false, false, false},
                       {7.0, false, false, false, false, false, false}, // both released: paused
                       {7.1, false, false, false, false, false, false},
                   });
    // A single entry shows that holding on until 6.0 did not store the preset again. The number is
    // the preset: 0 for stow, 1 for deploy.
    EXPECT_EQ(target.captures, std::vector<int>{0});
    // Deploy with pause stores preset 1.
    run("deploy", {
                      {10.0, true, false, false, false, false, false},
                      {10.5, true, false, true, false, false, false},
                      {13.6, true, false, true, false, false, false},
                  });
    // Both buttons have been down for 3.1 s, from 10.5 to 13.6, and are still held. That is why
    // the lights below show the fast flash, the sign that a preset was stored.
    EXPECT_EQ(target.captures, (std::vector<int>{0, 1}));
    EXPECT_EQ(arm->light_states(), (std::vector<int>{E::FAST_FLASH, E::FAST_FLASH, E::FAST_FLASH}));
}

TEST_F(ButtonLogicTest, ReleasingPauseFirstAfterACaptureDoesNotDriveToThePreset)
{
    ready_arm(target);
    // At 4.0 pause is let go while stow is still down. Taken alone, stow would mean driving to the
    // preset that was just stored, so the button is ignored until it has been released; the arm is
    // active but not going anywhere.
    run("capture", {
                       {0.0, true, false, false, false, false, false},
                       {0.5, true, true, false, false, false, false},
                       {3.6, true, true, false, false, false, false},
                       {4.0, false, true, false, true, false, false}, // pause click: active, no go
                       {5.0, false, false, false, false, false, false},
                   });
    FakePacketConnection link;
    // The last step left the arm paused. Forcing it active lets the pass below act on any preset
    // drive still pending, so an empty `gotos` proves that none survived the capture.
    arm->set_active(true);
    arm->do_passthrough(link_to(link));
    EXPECT_TRUE(target.gotos.empty());
}

TEST_F(ButtonLogicTest, NothingActsWhileTheArmsLinkIsDown)
{
    ready_arm(target);
    link_up = false;
    // The button logic works from a stored view of the link, so one cycle has to refresh it before
    // the steps begin; otherwise the first stow press would still see a link that is up.
    cycle(); // the GUI thread's view of the link
    // These are inputs that would drive to a preset, or count towards storing one, on a live link.
    run("down", {
                    {0.0, false, true, false, false, false, false},
                    {0.2, true, true, false, false, false, false},
                    {0.3, false, true, false, false, false, false},
                    {4.0, true, true, false, false, false, false},
                });
    EXPECT_TRUE(target.captures.empty());
    link_up = true;
    // No extra cycle is needed here. The step at 10.0 expects a paused arm either way, and its own
    // cycle refreshes the view of the link before the release at 10.1 depends on it.
    run("up again", {
                        {10.0, true, false, false, false, false, false},
                        {10.1, false, false, false, true, false, false},
                    });
}

// --- Mapping step and demands ---

TEST_F(HidMasterArmTest, MappingStepScalesPerProductGroupAndAxisB)
{
    struct Case {
        // Each list is indexed by slot, with slot 1 for device 193 and slot 2 for 194. The grabber
        // in slot 1 gets 6 on HS1, 25 on HS2 and 1 when there is no grabber. Slot 2 gets velocity
        // 5 as a joystick axis, or -1 when axis B rotates.
        unsigned groups;
        bool rotate;
        std::vector<double> position;
        std::vector<double> velocity;
        PacketID packet;
    } cases[] = {
        {VELTO, false, {0, 1, 1, 1, 1, 1, -1, 1}, {0, 6, 5, 1, 1, 1, -1, 1}, PacketID::INDEXED_POSITION},
        {VELTO, true, {0, 1, -1, 1, 1, 1, -1, 1}, {0, 6, -1, 1, 1, 1, -1, 1}, PacketID::INDEXED_POSITION},
        {MORVIC, false, {0, 1, 1, 1, 1, 1, -1, 1}, {0, 25, 5, 1, 1, 1, -1, 1}, PacketID::POSITION_VELOCITY_DEMAND},
        {MasterArmTarget::HS1_ACTUATOR | MasterArmTarget::HS1_PROBE, false, {0, 1, 1, 1, 1, 1, -1, 1},
         {0, 1, 5, 1, 1, 1, -1, 1}, PacketID::INDEXED_POSITION},
        {MasterArmTarget::HS2_ACTUATOR, true, {0, 1, -1, 1, 1, 1, -1, 1}, {0, 1, -1, 1, 1, 1, -1, 1},
         PacketID::POSITION_VELOCITY_DEMAND},
    };
    make_arm();
    for (const auto &c : cases) {
        FakeArm target("t", c.groups);
        arm->set_target_product(&target);
        // One arm serves all cases, so the scales worked out for the previous target are put back
        // to their defaults first.
        arm->target_velocity_scale = HIDMasterArm::DEFAULT_VELOCITY_SCALE;
        arm->masterarm_axis_b_rotate = c.rotate;
        arm->handle_hid_masterarm(nullptr, 0.001);
        // The mapping step runs over and over in normal use, so it must set the factors and not
        // multiply them up: 6 has to stay 6, not become 36.
        arm->handle_hid_masterarm(nullptr, 0.001); // a second pass changes nothing
        EXPECT_EQ(arm->target_position_scale, c.position) << c.groups << c.rotate;
        EXPECT_EQ(arm->target_velocity_scale, c.velocity) << c.groups << c.rotate;
        EXPECT_EQ(arm->target_ext_device_ids, HIDMasterArm::DEFAULT_EXTERNAL_DEVICE_IDS);
        EXPECT_EQ(arm->masterarm_control_packet, c.packet);
        // The target lives for one round of the loop, so it is unpaired before it is destroyed.
        arm->set_target_product(nullptr);
    }
}

TEST_F(HidMasterArmTest, CustomMappingKeepsItsListsAndFillsEmptyOnes)
{
    FakeArm target("t", VELTO);
    make_arm();
    arm->set_target_product(&target);
    // Comes after pairing, because taking a new target switches the default settings back on, and
    // with those the mapping step would replace the custom lists.
    arm->use_default_settings = false;
    arm->target_ext_device_ids = {0, 17, 18, 19, 0, 0, 0, 0};
    arm->target_position_scale = {0, -1, 1, -1, 1, 1, 1, 1};
    // The velocity sizes still come from the target's group, 6 and 5 for slots 1 and 2, and take
    // the sign of the position scale: -1 in slot 1 gives -6, 1 in slot 2 gives 5.
    arm->handle_hid_masterarm(nullptr, 0.001);
    EXPECT_EQ(arm->target_ext_device_ids, (std::vector<int>{0, 17, 18, 19, 0, 0, 0, 0}));
    EXPECT_EQ(arm->target_position_scale, (std::vector<double>{0, -1, 1, -1, 1, 1, 1, 1}));
    // Velocity signs follow the position scales.
    EXPECT_EQ(arm->target_velocity_scale, (std::vector<double>{0, -6, 5, -1, 1, 1, 1, 1}));

    // Empty lists count as not set, so the step fills them and the signs change with them: slot 1
    // goes from -6 to 6 and slot 3 from -1 to 1. Slot 2 ends at -5, unlike the 5 that the default
    // settings give without axis B rotation.
    arm->target_ext_device_ids.clear();
    arm->target_position_scale.clear();
    arm->handle_hid_masterarm(nullptr, 0.001);
    EXPECT_EQ(arm->target_velocity_scale, (std::vector<double>{0, 6, -5, 1, 1, 1, -1, 1}));
}

TEST_F(HidMasterArmTest, ActiveArmSendsJoystickVelocitiesAndIndexedPositions)
{
    FakeArm target("t", VELTO);
    ready_arm(target);
    // Runs before any demand is sent, because it sets the scales that do_passthrough applies to
    // the joystick.
    arm->handle_hid_masterarm(nullptr, 0.001);
    now = now + 1.0;
    feed_buttons(bits(true, false, false));
    cycle();
    now = now + 0.1;
    // Joystick: axis B full negative, axis A full positive.
    arm->on_report(E::HANDLE, report(1, {0, 65534}, 0));
    cycle();
    ASSERT_TRUE(arm->masterarm_is_active());

    FakePacketConnection link;
    arm->do_passthrough(link_to(link));
    EXPECT_EQ(queued(link, 193, PacketID::VELOCITY), std::vector{PacketValue::floats({6.0f})});
    EXPECT_EQ(queued(link, 194, PacketID::VELOCITY), std::vector{PacketValue::floats({-5.0f})});
    // First reading of each position: indexed position 0.
    for (int device : {195, 196, 197})
        EXPECT_EQ(queued(link, device, PacketID::INDEXED_POSITION), std::vector{PacketValue::floats({0.0f})}) << device;
    EXPECT_TRUE(sent_now.empty());
    EXPECT_GE(target.controls_off, 1);
    // Slots without a device (0, 6, 7) get nothing.
    for (const auto &e : link.queue)
        EXPECT_TRUE(e.device_id >= 193 && e.device_id <= 197) << e.device_id;
}

TEST_F(HidMasterArmTest, IndexedPositionWrapsAroundInsteadOfJumping)
{
    struct Case {
        // Both directions across the zero point and two plain moves. From 6.20 to 0.05 the raw
        // difference is -6.15, which becomes 0.133 after adding a full turn; without wrapping, the
        // joint would be sent almost a full turn backwards.
        double from, to;
    } cases[] = {{6.20, 0.05}, {0.05, 6.20}, {1.0, 1.5}, {3.0, 3.3}};
    for (const auto &c : cases) {
        FakeArm target("t", VELTO);
        ready_arm(target);
        arm->handle_hid_masterarm(nullptr, 0.001);
        // The press and the release carry the same position, so the first pass below takes its
        // reference at `from` and not at the value that ready_arm fed.
        feed_all(bits(true, false, false), raw_position(c.from));
        now = now + 1;
        cycle();
        feed_all(bits(false, false, false), raw_position(c.from));
        now = now + 0.1;
        cycle();
        ASSERT_TRUE(arm->masterarm_is_active());
        FakePacketConnection first;
        // The first pass fixes the reference and sends 0; later indexed positions are measured
        // from it.
        arm->do_passthrough(link_to(first));
        // Read back from the arm instead of using `from`, because the raw value is rounded to a
        // whole number and decodes to a slightly different angle.
        const double p1 = *arm->joint_positions()[3];

        feed_all(bits(false, false, false), raw_position(c.to));
        now = now + 0.05;
        cycle();
        const double p2 = *arm->joint_positions()[3];
        FakePacketConnection second;
        arm->do_passthrough(link_to(second));
        // Repeats the wrap with the rounded constant 6.283. A more exact full turn of 6.28319
        // would be off by 0.00019, more than the 1e-4 allowed below.
        double expected = p2 - p1;
        if (expected < -3.1415)
            expected += 6.283;
        else if (expected > 3.1415)
            expected -= 6.283;
        const auto sent = queued(second, 195, PacketID::INDEXED_POSITION);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].as_floats()[0], expected, 1e-4) << c.from << " -> " << c.to;
        EXPECT_LT(std::abs(sent[0].as_floats()[0]), 0.6) << c.from << " -> " << c.to;
        arm.reset();
    }
}

TEST_F(HidMasterArmTest, PausedArmIsHeldByItsPauseMode)
{
    struct Case {
        unsigned groups;
        bool rotate;
        // The packet that must hold each device. On HS2 the joystick axes stop by zero velocity
        // while the position-driven joints hold with a zero relative move; when axis B rotates,
        // device 194 joins the joints.
        std::map<int, PacketID> expected;
    } cases[] = {
        {VELTO, false,
         {{193, PacketID::VELOCITY}, {194, PacketID::VELOCITY}, {195, PacketID::VELOCITY}, {196, PacketID::VELOCITY},
          {197, PacketID::VELOCITY}}},
        {MORVIC, false,
         {{193, PacketID::VELOCITY}, {194, PacketID::VELOCITY}, {195, PacketID::RELATIVE_POSITION},
          {196, PacketID::RELATIVE_POSITION}, {197, PacketID::RELATIVE_POSITION}}},
        {MORVIC, true,
         {{193, PacketID::VELOCITY}, {194, PacketID::RELATIVE_POSITION}, {195, PacketID::RELATIVE_POSITION},
          {196, PacketID::RELATIVE_POSITION}, {197, PacketID::RELATIVE_POSITION}}},
    };
    for (const auto &c : cases) {
        FakeArm target("t", c.groups);
        ready_arm(target);
        // Set before the mapping step, which decides from it whether axis B is handled as a
        // joystick axis or as a joint.
        arm->masterarm_axis_b_rotate = c.rotate;
        arm->handle_hid_masterarm(nullptr, 0.001);
        ASSERT_FALSE(arm->masterarm_is_active());
        FakePacketConnection link;
        arm->do_passthrough(link_to(link));
        std::map<int, PacketID> got;
        for (const auto &e : link.queue) {
            // Whatever the packet, its value must be zero. The map keeps one packet per device, so
            // comparing it with `expected` also shows that no other device was addressed.
            EXPECT_EQ(e.data, PacketValue::floats({0.0f}));
            got[e.device_id] = PacketID(e.packet_id);
        }
        EXPECT_EQ(got, c.expected) << c.groups << c.rotate;
        EXPECT_EQ(target.controls_off, 1);
        arm.reset();
    }
}

TEST_F(HidMasterArmTest, PassthroughStopsForStopFlagsDownLinksAndLostDevice)
{
    FakeArm target("t", VELTO);
    ready_arm(target);
    FakePacketConnection link;
    {
        // Two independent holds stop the arm. Releasing the first must not restart the demands
        // while the second is still in place, and the second ends with this block, so the cases
        // below test their own stop alone.
        HoldSwitch::Hold estop = arm->hold_stop("emergency stop");
        HoldSwitch::Hold tool = arm->hold_stop("factory tool");
        arm->do_passthrough(link_to(link));
        estop.release();
        arm->do_passthrough(link_to(link));
    }
    arm->stop_passthrough = true;
    arm->do_passthrough(link_to(link));
    arm->stop_passthrough = false;
    link.is_connected = false;
    arm->do_passthrough(link_to(link));
    EXPECT_TRUE(link.queue.empty());
    // A stopped pass leaves the target alone entirely: it does not even switch off the arm's other
    // controls, which a pass that runs does.
    EXPECT_EQ(target.controls_off, 0);
    // An active arm clears stop_passthrough itself.
    link.is_connected = true;
    arm->set_active(true);
    arm->stop_passthrough = true;
    arm->do_passthrough(link_to(link));
    EXPECT_FALSE(arm->stop_passthrough);
}

TEST_F(HidMasterArmTest, StowGoDrivesToThePresetInsteadOfJoints)
{
    FakeArm target("t", VELTO);
    ready_arm(target);
    arm->handle_hid_masterarm(nullptr, 0.001);
    // No clock change is needed, since a stow press takes effect in the same cycle.
    feed_all(bits(false, true, false));
    cycle();
    ASSERT_TRUE(arm->stow_go());
    FakePacketConnection link;
    arm->do_passthrough(link_to(link));
    EXPECT_EQ(target.gotos, std::vector<int>{0});
    // The preset drive replaces the whole pass: joystick and joint demands would compete with it,
    // so nothing at all is queued.
    EXPECT_TRUE(link.queue.empty());
}

TEST_F(HidMasterArmTest, RelativePositionGoesOutDirectlyOnceALastValueExists)
{
    FakeArm target("t", VELTO);
    ready_arm(target);
    arm->handle_hid_masterarm(nullptr, 0.001);
    // Set after pairing, which picks INDEXED_POSITION for this arm line and would overwrite it.
    arm->masterarm_control_packet = PacketID::RELATIVE_POSITION;
    arm->use_default_settings = false;
    feed_all(bits(true, false, false), raw_position(1.0));
    now = now + 1;
    cycle();
    feed_all(bits(false, false, false), raw_position(1.0));
    now = now + 0.1;
    cycle();
    FakePacketConnection link;
    // A relative move needs an earlier reading to subtract, so the first pass stores the position
    // and sends nothing.
    arm->do_passthrough(link_to(link));
    EXPECT_TRUE(sent_now.empty());
    feed_all(bits(false, false, false), raw_position(1.2));
    cycle();
    arm->do_passthrough(link_to(link));
    // Filtered to the joint that moved. The position went from 1.0 to 1.2, so the step sent is
    // 0.2; the tolerance of 1e-3 covers the rounding of both raw values.
    std::vector<Sent> to_195;
    for (const auto &s : sent_now)
        if (s.device_id == 195)
            to_195.push_back(s);
    ASSERT_EQ(to_195.size(), 1u);
    EXPECT_EQ(to_195[0].packet_id, int(PacketID::RELATIVE_POSITION));
    EXPECT_NEAR(to_195[0].data.as_floats()[0], 0.2, 1e-3);
}

// --- Pairing ---

TEST_F(HidMasterArmTest, PairingSetsLineDefaultsAndANewTargetClearsTheOldLink)
{
    FakeArm velto("a", VELTO), morvic("b", MORVIC);
    make_arm();
    arm->set_target_product(&velto);
    EXPECT_EQ(velto.paired_master_arm(), arm.get());
    EXPECT_TRUE(arm->paired_with_target());
    EXPECT_EQ(arm->target_product(), &velto);
    EXPECT_EQ(arm->masterarm_control_packet, PacketID::INDEXED_POSITION);
    EXPECT_EQ(arm->default_pause_mode, Mode::ZERO_VELOCITY);

    // Switched off so the check below can show that a new target turns the default settings on
    // again; a custom mapping does not follow the arm to another target.
    arm->use_default_settings = false;
    arm->set_target_product(&morvic);
    // The link is kept on both sides, so taking a new target has to clear the old target's pointer
    // as well as set the new one.
    EXPECT_EQ(velto.paired_master_arm(), nullptr);
    EXPECT_EQ(morvic.paired_master_arm(), arm.get());
    EXPECT_TRUE(arm->use_default_settings);
    EXPECT_EQ(arm->masterarm_control_packet, PacketID::POSITION_VELOCITY_DEMAND);
    EXPECT_EQ(arm->default_pause_mode, Mode::POSITION_HOLD);

    arm->set_target_product(nullptr);
    EXPECT_EQ(morvic.paired_master_arm(), nullptr);
    EXPECT_EQ(arm->target_product(), nullptr);
}

TEST_F(HidMasterArmTest, AnArmHasOneMasterArmAndOneHidArmOneArm)
{
    FakeArm a("arm", VELTO), b("arm", VELTO), c("other", VELTO);
    make_arm();
    // Names repeat: only the first free arm of that name is paired.
    EXPECT_EQ(arm->pair_by_name("arm", {&c, &a, &b}), &a);
    EXPECT_EQ(a.paired_master_arm(), arm.get());
    EXPECT_EQ(b.paired_master_arm(), nullptr);
    // A name that matches nothing returns null but keeps the present pairing, as the next check
    // shows.
    EXPECT_EQ(arm->pair_by_name("nobody", {&a, &b, &c}), nullptr);
    EXPECT_EQ(arm->target(), &a);

    // A second HID arm that takes the arm over leaves the first without it.
    HIDMasterArm::Options o;
    // It gets a fake device of its own, so the two HID arms have nothing in common but the target.
    o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
    o.start_threads = false;
    HIDMasterArm second(std::move(o));
    second.set_target_product(&a);
    EXPECT_EQ(a.paired_master_arm(), &second);
    EXPECT_EQ(arm->target(), nullptr);
    EXPECT_FALSE(arm->paired_with_target());
    // ... and the name now finds the other arm of that name.
    EXPECT_EQ(arm->pair_by_name("arm", {&a, &b}), &b);
}

TEST_F(HidMasterArmTest, ADestroyedTargetIsForgotten)
{
    make_arm();
    {
        FakeArm gone("gone", VELTO);
        arm->set_target_product(&gone);
    }
    EXPECT_EQ(arm->target(), nullptr);
    EXPECT_EQ(arm->target_product(), nullptr);
    // A cycle and a pass with no target must both get by without touching the destroyed one, and
    // the pass queues nothing.
    cycle();
    FakePacketConnection link;
    arm->do_passthrough(link_to(link));
    EXPECT_TRUE(link.queue.empty());
}

TEST_F(HidMasterArmTest, ATargetThatIsNoActuatorArmIsUnpairedOnTheNextCycle)
{
    FakeArm light("light", 0);
    make_arm();
    arm->connection_cycle();
    arm->set_target_product(&light);
    // Pairing itself accepts a target without actuator groups; the check happens in the cycle,
    // which then clears both sides of the link.
    EXPECT_EQ(arm->target(), &light);
    cycle();
    EXPECT_EQ(arm->target(), nullptr);
    EXPECT_EQ(light.paired_master_arm(), nullptr);
}

TEST_F(HidMasterArmTest, RemoveSelfUnpairsAndLeavesInstances)
{
    FakeArm target("t", VELTO);
    make_arm();
    arm->set_target_product(&target);
    // The list is shared by the whole process, so a single entry also shows that the arms of
    // earlier tests have left it.
    ASSERT_EQ(HIDMasterArm::instances(), std::vector<HIDMasterArm *>{arm.get()});
    // Takes the arm out of use without destroying it; the object itself lives on until TearDown.
    arm->remove_self();
    EXPECT_TRUE(HIDMasterArm::instances().empty());
    EXPECT_EQ(target.paired_master_arm(), nullptr);
    EXPECT_FALSE(arm->connected());
}

// --- Mapping files ---

class HidMappingTest : public HidMasterArmTest {
protected:
    // Sends the settings folder to a temporary home, so mapping files written by one test are not
    // seen by the next and the user's own files stay untouched.
    TempHome home;
    LogCapture log{HC_Core::hc_logging::getLogger("HC_Core.hidmasterarm")};
};

TEST_F(HidMappingTest, SaveListAndLoadRoundTrip)
{
    make_arm();
    arm->target_ext_device_ids = {0, 17, 18, 19, 20, 21, 22, 0};
    arm->target_position_scale = {0, 1, -1, 1, -1, 1, -1, 0.5};
    arm->default_operating_mode = 19;
    arm->base_options = loadsave::Json::array({1, 0, 0});
    ASSERT_TRUE(arm->save_mapping("left arm"));
    EXPECT_TRUE(std::filesystem::exists(home.settings_folder() / "masterarm_mapping_left_arm.json"));
    // Saving also puts the mapping into use: the defaults go off and the saved name becomes
    // current, while the options just set are kept.
    EXPECT_FALSE(arm->use_default_settings);
    EXPECT_EQ(arm->mapping_name, "left arm");
    EXPECT_EQ(arm->default_operating_mode, 19);
    EXPECT_EQ(arm->base_options, loadsave::Json::array({1, 0, 0}));

    const auto [names, file_names] = arm->get_current_mappings();
    EXPECT_EQ(names, QStringList{"left arm"});
    EXPECT_EQ(file_names, QStringList{"masterarm_mapping_left_arm.json"});

    arm->load_mapping("default");
    EXPECT_TRUE(arm->use_default_settings);
    EXPECT_FALSE(arm->default_operating_mode);
    // Overwritten first, so the lists checked below can only have come from the file.
    arm->target_ext_device_ids = HIDMasterArm::DEFAULT_EXTERNAL_DEVICE_IDS;
    EXPECT_EQ(arm->load_mapping("left arm"), std::optional<bool>(true));
    EXPECT_EQ(arm->target_ext_device_ids, (std::vector<int>{0, 17, 18, 19, 20, 21, 22, 0}));
    EXPECT_EQ(arm->target_position_scale, (std::vector<double>{0, 1, -1, 1, -1, 1, -1, 0.5}));

    // Saving under the underscore form reaches the same file and is listed by its display name.
    EXPECT_TRUE(arm->save_mapping("left_arm"));
    // Spaces become underscores in the file name, so both spellings mean one file, and the list
    // still has a single entry.
    EXPECT_EQ(arm->get_current_mappings().first, QStringList{"left arm"});
}

TEST_F(HidMappingTest, RefusedNamesWriteNothing)
{
    make_arm();
    // An empty name, names containing "default", and names with a slash or a dot, which could lead
    // out of the settings folder or clash with the file ending.
    for (const char *name : {"", "my default", "default", "../outside", "a/b", "x.json"}) {
        EXPECT_FALSE(arm->save_mapping(name)) << name;
        EXPECT_TRUE(arm->last_mapping_error.startsWith("Saving mapping name unsuccessful:")) << name;
    }
    EXPECT_TRUE(arm->get_current_mappings().first.isEmpty());
    EXPECT_TRUE(loadsave::get_files_starting_with("masterarm_mapping_").empty());
    EXPECT_FALSE(std::filesystem::exists(home.home() / "outside"));
}

TEST_F(HidMappingTest, SerialMappingsAreNeitherListedNorLoadedNorOverwritten)
{
    // Both kinds of master arm share the file name prefix, so the content has to tell them apart.
    // This one has a `wrist_type` and neither `base_options` nor `default_operating_mode`; each
    // malformed HID file in the next test has at least one of those two.
    const auto serial = loadsave::Json::parse(R"({"external_device_ids": [0,193,194,195,196,197,198,199],
        "position_scale": [1,1,1,1,1,1,1,1], "wrist_type": 0})");
    loadsave::save_settings(serial, "masterarm_mapping_right_arm.json");
    make_arm();
    EXPECT_TRUE(arm->get_current_mappings().first.isEmpty());
    EXPECT_EQ(arm->load_mapping("right arm"), std::nullopt);
    EXPECT_TRUE(arm->use_default_settings);
    EXPECT_FALSE(arm->save_mapping("right arm"));
    EXPECT_TRUE(arm->last_mapping_error.contains("serial master arm")) << arm->last_mapping_error.toStdString();
    // The refused save must leave the other arm's file exactly as it was.
    EXPECT_EQ(loadsave::get_settings_object("masterarm_mapping_right_arm.json"), serial);
}

TEST_F(HidMappingTest, MalformedFilesFallBackToTheDefaultWithTheReason)
{
    struct Case {
        // In order: seven ids where eight are needed, each required list missing in turn, an id
        // that is text, and an id that is too large. A missing list is named in the message; bad
        // content gets the general one.
        const char *content;
        const char *message;
    } cases[] = {
        {R"({"external_device_ids": [0,1,2,3,4,5,6], "position_scale": [1,1,1,1,1,1,1,1], "base_options": null})",
         "Setting default mapping due to invalid mapping file."},
        {R"({"external_device_ids": [0,1,2,3,4,5,6,7], "base_options": null})",
         "Setting default mapping due to: position_scale"},
        {R"({"position_scale": [1,1,1,1,1,1,1,1], "default_operating_mode": 3})",
         "Setting default mapping due to: external_device_ids"},
        {R"({"external_device_ids": [0,1,2,3,4,5,6,"x"], "position_scale": [1,1,1,1,1,1,1,1], "base_options": null})",
         "Setting default mapping due to invalid mapping file."},
        {R"({"external_device_ids": [0,1,2,3,4,5,6,999], "position_scale": [1,1,1,1,1,1,1,1], "base_options": null})",
         "Setting default mapping due to invalid mapping file."},
    };
    make_arm();
    for (const auto &c : cases) {
        loadsave::save_settings(loadsave::Json::parse(c.content), "masterarm_mapping_bad.json");
        // Set to non-default values in each round, so the checks below show that the failed load
        // really reset them.
        arm->use_default_settings = false;
        arm->default_operating_mode = 5;
        EXPECT_EQ(arm->load_mapping("bad"), std::nullopt) << c.content;
        EXPECT_TRUE(arm->use_default_settings) << c.content;
        EXPECT_FALSE(arm->default_operating_mode) << c.content;
        // The log collects warnings over all rounds, so the last one belongs to this file.
        const auto warnings = log.warnings();
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), c.message) << c.content;
    }
    // Unknown names fall back quietly.
    EXPECT_EQ(arm->load_mapping("nobody"), std::nullopt);
    // The requested name is kept even though no file was found and the defaults are in use.
    EXPECT_EQ(arm->mapping_name, "nobody");
}

// --- Threads ---

TEST_F(HidMasterArmTest, ReaderThreadsPostEveryActionToTheGuiThread)
{
    // Shortened before the arm and its threads start, so the loops run every 2 ms and the waits
    // below stay brief.
    HIDMasterArm::MAIN_LOOP_PERIOD = std::chrono::duration<double>(0.002);
    HIDMasterArm::CONNECTION_LOOP_PERIOD = std::chrono::duration<double>(0.002);
    FakeArm target("t", VELTO);
    make_arm(true);
    ASSERT_TRUE(run_until([&] { return arm->connected(); }, 2s));
    arm->set_target_product(&target);
    auto handle = hid->channel(E::HANDLE);
    ASSERT_TRUE(handle);

    // Reports arrive on the device; the reader thread reads them, the main loop runs the buttons.
    handle->push(report(1, {32767, 32767}, bits(true, true, false)));
    // The states are listed as deploy, stow, pause, the reverse of the bit order. The wait is
    // needed before the clock moves: the hold has to begin at the old time, or the jump of 3.5 s
    // would not count towards it.
    ASSERT_TRUE(run_until([&] { return arm->button_states() == std::vector<int>{0, 1, 1}; }, 2s));
    now = now + 3.5;
    // The capture is decided on the main loop thread but happens only when the GUI loop runs.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(target.captures.empty());
    ASSERT_TRUE(run_until([&] { return !target.captures.empty(); }, 2s));
    EXPECT_EQ(target.captures, std::vector<int>{0});
    // Every capture must have run on the thread of this test, which plays the GUI thread.
    for (QThread *t : target.capture_threads)
        EXPECT_EQ(t, QThread::currentThread());
    // The light reports were written by the main loop.
    ASSERT_TRUE(run_until([&] { return !handle->lights().empty() && handle->lights().back().second == E::FAST_FLASH; }, 2s));

    // Unplugging is noticed by the connection loop.
    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    ASSERT_TRUE(run_until([&] { return !arm->connected(); }, 2s));
    // Called while `target` still exists; it is a local and is gone by the time TearDown destroys
    // the arm.
    arm->remove_self();
    EXPECT_EQ(target.paired_master_arm(), nullptr);
}

} // namespace
