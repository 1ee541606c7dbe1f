// An arm's simulator switch against the real connection server child: the simulated connection,
// its boards answering, the arm's callbacks moving there and back, and nothing left behind.
#include "products/arm_simulation.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "global_settings.h"
#include "link_handle_fixture.h"
#include "stub_product.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <QPointer>

#include <algorithm>
#include <set>

#include <cmath>
#include <map>
#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr int POSITION = int(PacketID::POSITION);
constexpr int DEVICE_ID = int(PacketID::DEVICE_ID);
constexpr int REQUEST = int(PacketID::REQUEST);

// An arm as the switch sees it: a name, a connection, and the position heartbeats of its joints,
// which move with it from connection to connection.
class TestArm : public BoardlessProduct {
public:
    // The connection is not owned. The arm registers on it at once; it may be null, in which case
    // nothing is registered.
    TestArm(QString arm_name, CommConnection *connection, const SimArmConfig &config)
        : name(std::move(arm_name)), config_(&config), connection_(connection)
    {
        attach();
    }
    ~TestArm() override { detach(); }

    Kind kind() const override { return Kind::Arm; }
    QString product_name() const override { return name; }
    CommConnection *connection() const override { return connection_; }
    void set_connection(CommConnection *connection) override
    {
        // The tokens belong to the old connection, so they are given back before the pointer
        // changes; attaching then registers the same joints on the new one.
        detach();
        connection_ = connection;
        attach();
    }

    QString name;
    std::map<int, double> positions;

private:
    void attach()
    {
        if (!connection_)
            return;
        for (const SimJointConfig &j : config_->joints)
            tokens_[j.device_id] = connection_->add_heartbeat_callback(
                j.device_id, POSITION,
                [this](int device_id, int, const PacketValue &v) {
                    if (!v.to_doubles().empty())
                        positions[device_id] = v.to_doubles().front();
                },
                20.0);
    }
    void detach()
    {
        // Without a connection there is nothing to unregister, but the tokens are dropped all the
        // same so that none is used on a later connection.
        if (connection_)
            for (auto [id, token] : tokens_)
                connection_->remove_heartbeat_callback(id, POSITION, token);
        tokens_.clear();
    }

    const SimArmConfig *config_;
    CommConnection *connection_;
    std::map<int, hc::CallbackToken> tokens_;

public:
    // Last, so it goes first.
    ArmSimulation simulation{*this, [this] { return name; }, [this]() -> const SimArmConfig & { return *config_; }};
};

class ArmSimulationTest : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        com3 = new_handle();
        com3->name = QStringLiteral("COM3");
        com4 = new_handle();
        com4->name = QStringLiteral("COM4");
        // Both links must be up before the baselines are counted; a link arriving later would make
        // nothing_left() compare against too small a number.
        ASSERT_TRUE(run_until([&] { return com3->linked() && com4->linked(); }, 10s));
        baseline_connections = CommConnection::connections().size();
        baseline_links = client->connections().size();
    }
    void TearDown() override
    {
        // The limit is static and shared by every test, so a test that shortened it must not pass
        // that on to the next.
        ArmSimulation::link_ready_timeout = 5000ms;
        LinkHandleTest::TearDown();
    }

    static bool switched(ArmSimulation &a, bool on)
    {
        // Switching on succeeds only when the task ends with true; a missing value, as after an
        // error, counts as false. Switching off has no result, so true means merely that it ended
        // without an error.
        if (on)
            return run_task(a.enable_simulator_mode()).value.value_or(false);
        return !run_task(a.disable_simulator_mode()).error;
    }
    // Nothing of a simulated connection is left in the station or the server.
    bool nothing_left()
    {
        // Polled rather than checked once, because a simulated connection can be removed by a task
        // that runs after the arm's destructor has returned.
        return run_until([&] {
            return CommConnection::connections().size() == baseline_connections &&
                   client->connections().size() == baseline_links;
        }, 5s);
    }
    static bool answers(CommConnection *c, int device_id)
    {
        // A board proves itself by replying with its own id: board 13 must give exactly {13.0}, so
        // a reply from another board does not pass.
        const auto reply = run_task(c->request(device_id, DEVICE_ID, 0.3, false));
        return reply.value && reply.value->status == RequestStatus::Reply &&
               reply.value->data.to_doubles() == std::vector<double>{double(device_id)};
    }

    CommConnection *com3 = nullptr;
    CommConnection *com4 = nullptr;
    size_t baseline_connections = 0;
    size_t baseline_links = 0;
};

TEST_F(ArmSimulationTest, TheSwitchGivesEachArmItsOwnSimulatedConnectionAndTakesThemBack)
{
    TestArm first(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Morvic5ArmConfig"));
    TestArm second(QStringLiteral("Manipulator 1"), com4, simulation_configuration("Velto3Config"));
    GlobalSettings settings;
    settings.set_connections_enabled(true); // the settings own the sending switch
    SimulatorModeManager manager(
        [&](bool on) {
            return switch_arms({QPointer<ArmSimulation>(&first.simulation), QPointer<ArmSimulation>(&second.simulation)},
                               on);
        },
        &settings);

    settings.set_simulator_enabled(true);
    // The arms are switched in order, so once the second is on, the attempt on the first is over
    // and its flag can be asserted directly.
    ASSERT_TRUE(run_until([&] { return second.simulation.simulator_enabled(); }, 10s));
    ASSERT_TRUE(first.simulation.simulator_enabled());
    CommConnection *sim0 = first.connection();
    CommConnection *sim1 = second.connection();
    EXPECT_EQ(sim0->name, "Manipulator 0 COM3 SIM_CON");
    EXPECT_EQ(sim1->name, "Manipulator 1 COM4 SIM_CON");
    EXPECT_EQ(sim0->type(), CommType::SIMULATOR);
    EXPECT_EQ(first.simulation.old_connection(), com3);
    EXPECT_EQ(second.simulation.old_connection(), com4);
    EXPECT_EQ(CommConnection::get_connection_with_name("Manipulator 0 COM3 SIM_CON"), sim0);
    // The arms' callbacks moved with them.
    EXPECT_EQ(com3->heartbeat_callback_count(), 0u);
    // One position heartbeat for each joint in the configuration: five on the first arm and three
    // on the second. TestArm registers none for the base comms and compute boards.
    EXPECT_EQ(sim0->heartbeat_callback_count(), 5u);
    EXPECT_EQ(sim1->heartbeat_callback_count(), 3u);

    // A five-function Morvic answers for joints 1-5, its base comms and compute boards, nothing
    // else; its third joint starts at a right angle.
    for (int id : {1, 2, 3, 4, 5, 13, 14})
        EXPECT_TRUE(answers(sim0, id)) << id;
    // Id 6 belongs to no board of this configuration, so the request must end without a reply.
    EXPECT_FALSE(answers(sim0, 6));
    // The values arrive through the callbacks that moved to the simulated connections, so this
    // also shows that heartbeats run there.
    ASSERT_TRUE(run_until([&] { return first.positions.count(3) && second.positions.count(3); }, 5s));
    EXPECT_NEAR(first.positions[3], std::numbers::pi / 2, 1e-5);
    EXPECT_NEAR(second.positions[3], std::numbers::pi / 4, 1e-5);

    settings.set_simulator_enabled(false);
    ASSERT_TRUE(run_until([&] { return !first.simulation.simulator_enabled() && !second.simulation.simulator_enabled(); }, 10s));
    EXPECT_EQ(first.connection(), com3);
    EXPECT_EQ(second.connection(), com4);
    EXPECT_EQ(first.simulation.old_connection(), nullptr);
    EXPECT_EQ(com3->heartbeat_callback_count(), 5u);
    EXPECT_EQ(CommConnection::get_connection_with_name("Manipulator 0 COM3 SIM_CON"), nullptr);
    EXPECT_TRUE(nothing_left());
}

TEST_F(ArmSimulationTest, AnArmWithoutConfigurationIsSimulatedWithNoBoards)
{
    TestArm arm(QStringLiteral("Camera"), com3, empty_simulation_configuration());
    ASSERT_TRUE(switched(arm.simulation, true));
    CommConnection *sim = arm.connection();
    EXPECT_EQ(sim->name, "Camera COM3 SIM_CON");
    EXPECT_TRUE(arm.simulation.get_simulator_params()[0].toList().isEmpty());
    int answered = 0;
    // Id 255 addresses every board, so even one simulated board on this connection would raise the
    // counter.
    sim->add_packet_callback(255, DEVICE_ID, [&](int, int, const PacketValue &) { ++answered; });
    sim->send(255, REQUEST, PacketValue::ints({DEVICE_ID}));
    run_for(100ms);
    EXPECT_EQ(answered, 0);
    ASSERT_TRUE(switched(arm.simulation, false));
    EXPECT_TRUE(nothing_left());
}

TEST_F(ArmSimulationTest, RepeatedTogglingReusesOneServerConnectionAndLeavesNothing)
{
    TestArm arm(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Velto3Config"));
    // Collects the server's id for each round's connection. Four rounds with the id freed each
    // time give a set of one element; an id still held would add a second.
    std::set<int> server_ids;
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(switched(arm.simulation, true)) << round;
        ASSERT_TRUE(arm.connection()->device_connection());
        server_ids.insert(arm.connection()->device_connection()->connection_device_id);
        ASSERT_TRUE(switched(arm.simulation, false)) << round;
        // The next round may begin only after the server has let go of the connection, or it would
        // be given a different id.
        ASSERT_TRUE(nothing_left()) << round;
    }
    // The server freed the id every time, so its boards went with it.
    EXPECT_EQ(server_ids.size(), 1u);
}

TEST_F(ArmSimulationTest, SwitchesOfOneArmRunOneAfterAnother)
{
    TestArm arm(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Velto3Config"));
    // Both tasks start when called: the first takes the lock and waits for its link, the second
    // waits for the lock and later returns true because the arm is simulated by then.
    auto on = arm.simulation.enable_simulator_mode();
    auto on_again = arm.simulation.enable_simulator_mode();
    EXPECT_EQ(arm.connection(), com3); // nothing changes before the simulated link is ready
    EXPECT_TRUE(run_task(std::move(on)).value.value_or(false));
    EXPECT_TRUE(run_task(std::move(on_again)).value.value_or(false));
    const auto simulated_connections = [] {
        return std::count_if(CommConnection::connections().begin(), CommConnection::connections().end(),
                             [](const CommConnection *c) { return c->name.endsWith(QLatin1String(" SIM_CON")); });
    };
    EXPECT_EQ(simulated_connections(), 1);

    // Off, on, off at once: each waits for the one before, and the last one holds.
    auto off = arm.simulation.disable_simulator_mode();
    // These are queued before the first is run to its end, so they depend on the lock being passed
    // on in calling order.
    auto on_between = arm.simulation.enable_simulator_mode();
    auto off_last = arm.simulation.disable_simulator_mode();
    EXPECT_FALSE(run_task(std::move(off)).error);
    EXPECT_TRUE(run_task(std::move(on_between)).value.value_or(false));
    EXPECT_FALSE(run_task(std::move(off_last)).error);
    EXPECT_FALSE(arm.simulation.simulator_enabled());
    EXPECT_EQ(arm.connection(), com3);
    EXPECT_EQ(com3->heartbeat_callback_count(), 3u);
    EXPECT_TRUE(nothing_left());
}

TEST_F(ArmSimulationTest, ALinkThatDoesNotComeInTimeLeavesTheArmOnItsConnection)
{
    TestArm arm(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Velto3Config"));
    // With no time allowed, link_within() gives up before the server can answer, and the switch
    // takes its failure path without starting the connection.
    ArmSimulation::link_ready_timeout = 0ms;
    EXPECT_FALSE(switched(arm.simulation, true));
    EXPECT_FALSE(arm.simulation.simulator_enabled());
    EXPECT_EQ(arm.connection(), com3);
    EXPECT_EQ(com3->heartbeat_callback_count(), 3u);
    EXPECT_TRUE(nothing_left());
}

TEST_F(ArmSimulationTest, AnArmThatGoesAwayIsNotTouchedAndItsSimulationIsRemoved)
{
    auto simulated = std::make_unique<TestArm>(QStringLiteral("Manipulator 0"), com3,
                                               simulation_configuration("Velto3Config"));
    ASSERT_TRUE(switched(simulated->simulation, true));
    // The destructor only schedules the removal; nothing_left() then runs the event loop that
    // carries it out.
    simulated.reset();
    EXPECT_TRUE(nothing_left());

    // Gone in the middle of its switch.
    auto arm = std::make_unique<TestArm>(QStringLiteral("Manipulator 1"), com3, simulation_configuration("Velto3Config"));
    auto switching = arm->simulation.enable_simulator_mode();
    // The arm goes while the switch is waiting for its link; the task lives on and finds its
    // QPointer null when it resumes.
    arm.reset();
    const auto outcome = run_task(std::move(switching));
    EXPECT_FALSE(outcome.error);
    // The default is true so that a task ending without a value fails here as well.
    EXPECT_FALSE(outcome.value.value_or(true));
    // The arm took its own callbacks off when it was destroyed, and the ended switch has not put
    // them back.
    EXPECT_EQ(com3->heartbeat_callback_count(), 0u);
    EXPECT_TRUE(nothing_left());
}

TEST_F(ArmSimulationTest, ANewArmFollowsTheSwitchOnceBuilt)
{
    GlobalSettings settings;
    settings.set_simulator_enabled(true);
    TestArm arm(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Velto3Config"));
    // The call only posts a zero timer, so the switch cannot begin before the event loop runs
    // below.
    arm.simulation.follow_global_switch();
    EXPECT_FALSE(arm.simulation.simulator_enabled()); // not inside its construction
    ASSERT_TRUE(run_until([&] { return arm.simulation.simulator_enabled(); }, 10s));
    EXPECT_EQ(arm.connection()->name, "Manipulator 0 COM3 SIM_CON");
    ASSERT_TRUE(switched(arm.simulation, false));
    EXPECT_TRUE(nothing_left());
}

} // namespace

namespace {

TEST_F(ArmSimulationTest, ARemovedArmHandsWhatTookItsPlaceBackToTheRealConnection)
{
    // The setup panel replaces an arm by one of another class that takes over its connection.
    TestArm old_arm(QStringLiteral("Manipulator 0"), com3, simulation_configuration("Velto3Config"));
    ASSERT_TRUE(switched(old_arm.simulation, true));
    // The successor starts on the simulated connection owned by the old arm's switch, so it has to
    // leave before that connection is freed.
    TestArm successor(QStringLiteral("Manipulator 0"), old_arm.connection(), simulation_configuration("Velto3Config"));
    old_arm.simulation.arm_removed();
    // Checked without running the event loop: arm_removed() moves the successor before it returns.
    EXPECT_EQ(successor.connection(), com3);
    EXPECT_EQ(com3->heartbeat_callback_count(), 3u); // only the successor: the removed arm is left alone
    // Only now does the posted drop_simulation() run, which takes the connection away and clears
    // the flag.
    EXPECT_TRUE(run_until([&] { return !old_arm.simulation.simulator_enabled(); }, 5s));
    EXPECT_FALSE(switched(old_arm.simulation, true)) << "a removed arm is never switched again";
    EXPECT_TRUE(nothing_left());
}

} // namespace
