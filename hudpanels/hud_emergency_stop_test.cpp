// The emergency stop on a hand-moved clock against fake arms: engage, the 0.3 s repeat, the
// release's three STANDBY passes, the 1.0 s touch guard and simulator mode; then the real
// station wiring against the real connection server: the stop holds demands while the arms are
// still read, and reaches them while a tool holds sending off.
#include "hudpanels/hud_emergency_stop.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"
#include "global_settings.h"
#include "hudpanels/station_services.h"
#include "arm_link_fixture.h"
#include "link_handle_fixture.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// One-shot calls run when the test moves the clock past them.
class ManualScheduler : public StopScheduler {
public:
    Clock::time_point now() const override { return now_; }
    int call_later(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        const int id = next_++;
        calls_[id] = {now_ + delay, std::move(fn)};
        return id;
    }
    void cancel(int id) override { calls_.erase(id); }
    // Moves the clock forward, running every call that falls due on the way, in time order.
    void advance(std::chrono::milliseconds by)
    {
        const Clock::time_point end = now_ + by;
        for (;;) {
            auto due = calls_.end();
            for (auto it = calls_.begin(); it != calls_.end(); ++it)
                if (it->second.first <= end && (due == calls_.end() || it->second.first < due->second.first))
                    due = it;
            if (due == calls_.end())
                break;
            now_ = due->second.first;
            auto fn = std::move(due->second.second);
            calls_.erase(due);
            fn();
        }
        now_ = end;
    }
    size_t pending() const { return calls_.size(); }

private:
    Clock::time_point now_{};
    int next_ = 1;
    std::map<int, std::pair<Clock::time_point, std::function<void()>>> calls_;
};

struct Event {
    long at_ms;
    std::string arm;
    std::string what;
    bool operator==(const Event &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Event &e)
{
    return out << "{" << e.at_ms << " " << e.arm << " " << e.what << "}";
}

struct Recorder {
    ManualScheduler *clock = nullptr;
    std::vector<Event> events;
    void add(const std::string &arm, const std::string &what)
    {
        events.push_back({long(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count()),
                          arm, what});
    }
};

class FakeArm : public EmergencyStopArm {
public:
    FakeArm(Recorder &r, std::string name, HoldSwitch &controls) : r_(r), name_(std::move(name)), controls_(controls) {}
    void set_controls_off() override { r_.add(name_, "controls_off"); }
    void send_mode_to_all(Mode mode) override { r_.add(name_, mode == Mode::DISABLED ? "DISABLED" : "STANDBY"); }
    HoldSwitch::Hold hold_controls() override
    {
        r_.add(name_, "controls_held");
        return controls_.take("emergency stop");
    }

private:
    Recorder &r_;
    std::string name_;
    HoldSwitch &controls_;
};

class EmergencyStopTest : public ::testing::Test {
protected:
    EmergencyStopTest()
    {
        qt_test_app();
        auto scheduler = std::make_unique<ManualScheduler>();
        clock = scheduler.get();
        rec.clock = clock;
        services.arms = [this] {
            std::vector<std::unique_ptr<EmergencyStopArm>> arms;
            arms.push_back(std::make_unique<FakeArm>(rec, "a", controls_a));
            arms.push_back(std::make_unique<FakeArm>(rec, "b", controls_b));
            return arms;
        };
        services.stop_all_passthrough = [this] { rec.add("*", "passthrough_off"); };
        services.hold_master_arms = [this] {
            rec.add("*", "master_arms_held");
            std::vector<HoldSwitch::Hold> holds;
            holds.push_back(master_arm.take("emergency stop"));
            return holds;
        };
        settings.set_connections_enabled(true);
        services.disable_simulator_mode = [this] { rec.add("*", "simulator_off"); };
        estop = std::make_unique<HUDEmergencyStop>(services, &settings, std::move(scheduler));
    }

    // What each pass does, as events at one time.
    static std::vector<Event> stop_pass(long at)
    {
        return {{at, "*", "passthrough_off"}, {at, "*", "master_arms_held"}, {at, "a", "controls_held"},
                {at, "a", "controls_off"},     {at, "a", "DISABLED"},           {at, "b", "controls_held"},
                {at, "b", "controls_off"},     {at, "b", "DISABLED"}};
    }
    static std::vector<Event> standby_pass(long at) { return {{at, "a", "STANDBY"}, {at, "b", "STANDBY"}}; }
    // Everything the stop can hold.
    std::vector<bool> held() const
    {
        return {sending_switch::demand_holds().held(), controls_a.held(), controls_b.held(), master_arm.held()};
    }
    static std::vector<Event> join(std::initializer_list<std::vector<Event>> parts)
    {
        std::vector<Event> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    GlobalSettings settings;
    MainScreenServices services;
    HoldSwitch controls_a, controls_b, master_arm;
    Recorder rec;
    ManualScheduler *clock = nullptr;
    std::unique_ptr<HUDEmergencyStop> estop;
};

TEST_F(EmergencyStopTest, EngagedItRepeatsEveryArmsStopEvery300msAndReleasedItSendsThreeStandbys)
{
    estop->press();
    EXPECT_TRUE(estop->estop_enabled());
    EXPECT_EQ(estop->button_state(), "down");
    clock->advance(950ms);
    EXPECT_EQ(rec.events, join({stop_pass(0), stop_pass(300), stop_pass(600), stop_pass(900)}));
    EXPECT_EQ(held(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(master_arm.holders().size(), 1u) << "each pass's holds replace the last pass's";

    rec.events.clear();
    clock->advance(1000ms); // past the touch guard: the next press releases
    rec.events.clear();
    estop->press();
    EXPECT_FALSE(estop->estop_enabled());
    EXPECT_EQ(estop->phase(), "releasing");
    EXPECT_EQ(held(), (std::vector<bool>{false, false, false, false}));
    clock->advance(5000ms);
    EXPECT_EQ(rec.events, join({standby_pass(1950), standby_pass(2250), standby_pass(2550)}));
    EXPECT_EQ(estop->phase(), "released");
    EXPECT_EQ(clock->pending(), 0u);
}

// The stop holds demands, not sending: an update (or any tool that owns a link) keeps its own
// hold on sending whichever of the two ends first, and the stop's demand hold stays until the
// stop itself is released.
TEST_F(EmergencyStopTest, TheStopHoldsDemandsAndLeavesSendingToWhoeverHoldsIt)
{
    for (const bool update_ends_first : {true, false}) {
        SCOPED_TRACE(update_ends_first ? "the update ends first" : "the stop is released first");
        ASSERT_TRUE(sending_switch::enabled());
        HoldSwitch::Hold update = sending_switch::hold("firmware update");
        estop->press();
        EXPECT_EQ(sending_switch::holds().holders(), std::vector<std::string>{"firmware update"});
        EXPECT_EQ(sending_switch::demand_holds().holders(), std::vector<std::string>{"emergency stop"});
        clock->advance(1100ms);
        if (update_ends_first) {
            update.release();
            clock->advance(600ms);
            EXPECT_TRUE(sending_switch::enabled()) << "the stop must not hold the reading of arms";
            EXPECT_TRUE(sending_switch::demand_holds().held()) << "the update ended while the stop holds";
            estop->press();
        } else {
            estop->press();
            clock->advance(600ms);
            EXPECT_FALSE(sending_switch::enabled()) << "the stop was released while the update holds";
            update.release();
        }
        EXPECT_FALSE(sending_switch::demand_holds().held());
        EXPECT_TRUE(sending_switch::enabled());
        clock->advance(1000ms);
    }
}

// Which frames the stop's demand hold keeps back: what makes an arm move, and nothing else.
TEST(DemandHold, HoldsMotionDemandsAndModesThatDriveButNotReadsOrStops)
{
    sending_switch::install_plain(true);
    const auto ints = [](int v) { return PacketValue::ints({v}); };
    const auto floats = [](float v) { return PacketValue::floats({v}); };
    const struct {
        PacketID packet;
        PacketValue value;
        bool held;
    } cases[] = {
        {PacketID::VELOCITY, floats(0.5f), true},
        {PacketID::POSITION, floats(1.0f), true},
        {PacketID::OPENLOOP, floats(0.2f), true},
        {PacketID::KM_END_VEL, PacketValue::floats({0, 0, 1, 0, 0, 0}), true},
        {PacketID::KM_END_VEL_WORK, PacketValue::floats({0, 0, 1, 0, 0, 0}), true},
        {PacketID::POS_PRESET_GO, ints(1), true},
        {PacketID::MODE, ints(int(Mode::VELOCITY_CONTROL)), true},
        {PacketID::MODE, ints(int(Mode::KM_END_VEL)), true},
        {PacketID::MODE, ints(int(Mode::DISABLED)), false},
        {PacketID::MODE, ints(int(Mode::STANDBY)), false},
        {PacketID::REQUEST, ints(int(PacketID::POSITION)), false},
        {PacketID::POSITION_LIMIT, PacketValue::floats({1, 0}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.packet)) + " " + c.value.to_string());
        EXPECT_TRUE(sending_switch::may_send(int(c.packet), c.value, false));
        HoldSwitch::Hold stop = sending_switch::hold_demands("emergency stop");
        EXPECT_EQ(sending_switch::may_send(int(c.packet), c.value, false), !c.held);
        EXPECT_TRUE(sending_switch::may_send(int(c.packet), c.value, true)) << "the override always goes";
    }
    sending_switch::uninstall();
}

TEST_F(EmergencyStopTest, WithinOneSecondOfEngagingAnyTouchEngagesAgainAndCannotRelease)
{
    estop->press();
    clock->advance(500ms);
    EXPECT_TRUE(estop->touch_guard()); // a touch anywhere on the widget, at 0.5 s
    estop->press();                    // and the button itself at 0.5 s: still engaged
    EXPECT_TRUE(estop->estop_enabled());
    // The guard restarted at 0.5 s: at 1.4 s a press still cannot release.
    clock->advance(900ms);
    estop->press();
    EXPECT_TRUE(estop->estop_enabled());
    // 1.0 s after the last engagement the button releases.
    clock->advance(1000ms);
    EXPECT_FALSE(estop->touch_guard());
    estop->press();
    EXPECT_FALSE(estop->estop_enabled());
    EXPECT_EQ(estop->button_state(), "normal");
}

TEST_F(EmergencyStopTest, InSimulatorModeTheStopEndsSimulatorModeSendsNothingAndStaysReleased)
{
    settings.set_simulator_enabled(true);
    EXPECT_TRUE(estop->simulator_enabled());
    estop->press();
    clock->advance(2000ms);
    EXPECT_EQ(rec.events, (std::vector<Event>{{0, "*", "simulator_off"}}));
    EXPECT_FALSE(estop->estop_enabled());
    EXPECT_EQ(estop->button_state(), "normal");
    EXPECT_FALSE(estop->touch_guard());
}

TEST_F(EmergencyStopTest, EngagingWhileTheReleaseRepeatsCancelsTheRemainingStandbys)
{
    estop->press();
    clock->advance(1100ms);
    estop->press(); // release at 1.1 s: STANDBY at once, more due at 1.4 and 1.7
    clock->advance(100ms);
    rec.events.clear();
    estop->press(); // engaged again at 1.2 s
    clock->advance(700ms);
    for (const Event &e : rec.events)
        EXPECT_NE(e.what, "STANDBY") << e;
    EXPECT_EQ(rec.events, join({stop_pass(1200), stop_pass(1500), stop_pass(1800)}));
}

// With the station's wiring the stop in simulator mode hands the arms back to their real
// connections through the simulator-mode manager, which then switches simulator mode off.
TEST(EmergencyStopWiring, InSimulatorModeTheStopEndsSimulatorModeThroughItsManager)
{
    qt_test_app();
    GlobalSettings settings;
    std::vector<bool> passes;
    SimulatorModeManager manager([&](bool simulate) -> QCoro::Task<> {
        passes.push_back(simulate);
        co_return;
    }, &settings);
    settings.set_simulator_enabled(true);
    ASSERT_TRUE(run_until([&] { return passes == std::vector<bool>{true}; }));
    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, &settings);
    estop.press();
    EXPECT_FALSE(estop.estop_enabled());
    EXPECT_TRUE(run_until([&] { return !settings.simulator_enabled(); }));
    EXPECT_EQ(passes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(estop.simulator_enabled());
}

// The station's own wiring: MODE [DISABLED] reaches every device on the arm's connection through
// the real connection server while sending is switched off, and the slave link of a master arm
// is removed so its frames no longer reach the slave.
class EmergencyStopOnTheLink : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(EmergencyStopOnTheLink, TheStopReachesArmsWhileSendingIsOffAndCutsMasterArmPassthrough)
{
    UdpDevice arm_device, master_device;
    CommConnection *arm_connection = udp_handle(arm_device);
    CommConnection *master_connection = udp_handle(master_device);
    FakeProduct arm(arm_connection, LinkedProduct::Kind::Arm);
    FakeProduct master(master_connection, LinkedProduct::Kind::MasterArm);
    master_connection->create_master_arm_slave(arm_connection);
    run_for(100ms);
    const auto forwarded_positions = [&] {
        return std::count_if(arm_device.received.begin(), arm_device.received.end(),
                             [](const auto &p) { return p.packet_id == static_cast<int>(PacketID::POSITION); });
    };
    const QByteArray master_frame =
        zvl_packet_functions::encode_zvl_packet(194, static_cast<int>(PacketID::POSITION), float_payload({1.0f}));
    // The master arm's device learns where the station is, then its frames reach the arm.
    master_connection->send(194, static_cast<int>(PacketID::MODE), PacketValue::ints({0}));
    ASSERT_TRUE(run_until([&] { return !master_device.received.empty(); }, 2s));
    master_device.send(master_frame);
    ASSERT_TRUE(run_until([&] { return forwarded_positions() > 0; }, 2s)) << "the passthrough does not forward";

    // An update owns the links: nothing without the override goes out.
    sending_switch::set_enabled(false);
    arm_device.received.clear();
    HUDEmergencyStop::STOP_PERIOD = 50ms;
    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, nullptr);
    estop.enable_estop();
    const auto disabled_to_all = [&] {
        return std::count_if(arm_device.received.begin(), arm_device.received.end(), [](const auto &p) {
            return p.device_id == 255 && p.packet_id == static_cast<int>(PacketID::MODE) && p.payload.size() >= 1 &&
                   quint8(p.payload[0]) == static_cast<int>(Mode::DISABLED);
        });
    };
    EXPECT_TRUE(run_until([&] { return disabled_to_all() >= 2; }, 3s)) << "the stop did not repeat on the arm's link";
    EXPECT_GE(arm.controls_off, 2);
    // Nothing the master arm sends is forwarded to the arm any more.
    arm_device.received.clear();
    master_device.send(master_frame);
    run_for(200ms);
    EXPECT_EQ(forwarded_positions(), 0);
    estop.disable_estop();
    HUDEmergencyStop::STOP_PERIOD = 300ms;
    sending_switch::set_enabled(true);
}

// The station's wiring against the real server and a UDP arm: under the stop the arm is still
// polled at the rate it was polled before, so the operator's view of it goes on, while a demand a
// tool sends on the link is held back until the stop is released.
TEST_F(EmergencyStopOnTheLink, UnderTheStopTheArmIsStillPolledAndOnlyItsDemandsAreHeld)
{
    UdpDevice arm_device;
    CommConnection *arm_connection = udp_handle(arm_device);
    FakeProduct arm(arm_connection, LinkedProduct::Kind::Arm);
    arm_connection->add_heartbeat_callback(1, static_cast<int>(PacketID::POSITION), [](int, int, const PacketValue &) {},
                                           20.0);
    const auto count = [&](PacketID packet) {
        return std::count_if(arm_device.received.begin(), arm_device.received.end(),
                             [packet](const auto &p) { return p.packet_id == static_cast<int>(packet); });
    };
    const auto velocities = [&] { return count(PacketID::VELOCITY); };
    run_for(200ms);
    arm_device.received.clear();
    run_for(1000ms);
    const auto polled_before = count(PacketID::REQUEST);
    ASSERT_GE(polled_before, 10) << "the arm is not polled at all";

    HUDEmergencyStop::STOP_PERIOD = 100ms;
    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, nullptr);
    estop.enable_estop();
    run_for(100ms);
    arm_device.received.clear();
    // A tool drives the arm straight on its link: held back, with or without the control channel.
    arm_connection->send(1, static_cast<int>(PacketID::VELOCITY), PacketValue::floats({0.5f}));
    arm_connection->send_control(1, static_cast<int>(PacketID::VELOCITY), PacketValue::floats({0.5f}));
    arm_connection->send(1, static_cast<int>(PacketID::MODE), PacketValue::ints({int(Mode::VELOCITY_CONTROL)}));
    run_for(1000ms);
    const auto polled_under_stop = count(PacketID::REQUEST);
    EXPECT_GE(polled_under_stop, polled_before * 3 / 4) << "the stop hid the arm: polled " << polled_before
                                                        << " times a second before it, " << polled_under_stop
                                                        << " under it";
    EXPECT_EQ(velocities(), 0) << "a demand reached the arm under the stop";
    for (const auto &p : arm_device.received)
        if (p.packet_id == static_cast<int>(PacketID::MODE))
            EXPECT_EQ(quint8(p.payload[0]), static_cast<int>(Mode::DISABLED)) << "only the stop's mode may go out";
    EXPECT_GE(count(PacketID::MODE), 5);

    estop.disable_estop();
    HUDEmergencyStop::STOP_PERIOD = 300ms;
    arm_connection->send(1, static_cast<int>(PacketID::VELOCITY), PacketValue::floats({0.5f}));
    EXPECT_TRUE(run_until([&] { return velocities() == 1; }, 2s)) << "released, the stop still holds demands";
}

// The stop in simulator mode ends simulator mode: every arm comes back to its real connection
// with its controls off, so nothing latched while simulating (a joint velocity, a kinematic mode
// with its zero Cartesian demand) reaches the real arm afterwards.
class EmergencyStopInSimulatorMode : public ArmLinkHome, public ArmLinkTest {};

TEST_F(EmergencyStopInSimulatorMode, NothingLatchedWhileSimulatingReachesTheRealArmAfterTheStop)
{
    UdpDevice real_arm;
    CommConnection *real = udp_handle(real_arm);
    SimulatorModeManager manager([](bool on) { return switch_every_arm(on); }, settings.get());
    ProductArm &arm = make("ProductMorvic7");
    arm.set_connection(real);
    ASSERT_TRUE(arm.kinematics());
    settings->set_simulator_enabled(true);
    ASSERT_TRUE(run_until([&] { return arm.simulator_enabled(); }, LINK_TIMEOUT));

    // Driven while simulated: a joint velocity, then a kinematic mode with a zero Cartesian demand.
    const int base = arm.kinematics()->get_kinematics_base_device_id();
    arm.set_velocity(1, 0.5);
    run_for(200ms);
    arm.set_km_end_vel(base, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    run_for(200ms);
    ASSERT_FALSE(arm.controls.empty());

    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, settings.get());
    estop.press();
    EXPECT_FALSE(estop.estop_enabled());
    ASSERT_TRUE(run_until([&] { return !arm.simulator_enabled() && !settings->simulator_enabled(); }, LINK_TIMEOUT));
    ASSERT_EQ(arm.connection(), real);
    EXPECT_TRUE(arm.controls.empty()) << "the arm came back with demands latched";

    real_arm.received.clear();
    run_for(600ms);
    const auto frames = [&](PacketID packet) {
        return std::count_if(real_arm.received.begin(), real_arm.received.end(),
                             [packet](const auto &p) { return p.packet_id == static_cast<int>(packet); });
    };
    EXPECT_EQ(frames(PacketID::VELOCITY), 0) << "a velocity latched while simulating reached the real arm";
    EXPECT_EQ(frames(PacketID::KM_END_VEL), 0) << "zero Cartesian demands reached the real arm";
    EXPECT_GT(frames(PacketID::REQUEST), 0) << "the real arm is no longer read";
}

} // namespace
