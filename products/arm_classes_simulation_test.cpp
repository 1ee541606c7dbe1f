// Every arm class in simulator mode against the real connection server child: the simulated
// connection takes the arm's name and its real connection's, every board the arm expects answers
// on it and feeds the arm, and switching back restores the real connection and removes the
// simulated one from the station and the server.
#ifndef HC_HUD_PROGRAM
// Without the program the fixture has no server, the real connection never gets its link and
// every case would only time out: list this test with the program's link tests in CMakeLists.txt.
#error "arm_classes_simulation_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "products/arm_simulation.h"
#include "products/product_class_lists.h"
#include "products/product_class_table.h"
#include "products/product_classes.h"

#include "arm_link_fixture.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <numbers>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr int DEVICE_ID = int(PacketID::DEVICE_ID);
constexpr int REQUEST = int(PacketID::REQUEST);

// Generous: the machine running the tests may be busy. Waits end as soon as their condition
// holds, so these cost nothing when all goes well.
constexpr double REPLY_TIMEOUT_S = 5.0;   // a simulated board answering a request
constexpr auto SETTLE_TIMEOUT = 10s;      // heartbeats arriving, removals reaching the server
// How long a board that must not exist is given to answer anyway.
constexpr double SILENCE_S = 0.3;

// Every arm class: the arms the setup panel offers (factory-only ones included), the grabber it
// does not offer and the tilt camera, which is driven like an arm but has no simulation.
std::vector<std::string> arm_class_names()
{
    std::vector<std::string> names;
    for (ProductClassName n : ARM_CONFIGURATION_CLASSES)
        names.emplace_back(n);
    return names;
}

// The ids of every simulated board of a configuration.
std::set<int> simulated_ids(const SimArmConfig &config)
{
    std::set<int> ids;
    for (const SimJointConfig &j : config.joints)
        ids.insert(j.device_id);
    if (config.base_comms_device_id)
        ids.insert(*config.base_comms_device_id);
    if (config.base_compute_device_id)
        ids.insert(*config.base_compute_device_id);
    return ids;
}

class ArmClassesSimulation : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        baseline_connections = CommConnection::connections().size();
        baseline_links = client->connections().size();
    }

    // Nothing of a simulated connection is left in the station or the server.
    bool nothing_left()
    {
        return run_until([&] {
            return CommConnection::connections().size() == baseline_connections &&
                   client->connections().size() == baseline_links;
        }, SETTLE_TIMEOUT);
    }
    static bool answers(CommConnection *c, int device_id, double timeout_s = REPLY_TIMEOUT_S)
    {
        const auto reply = run_task(c->request(device_id, DEVICE_ID, timeout_s, false));
        return reply.value && reply.value->status == RequestStatus::Reply &&
               reply.value->data.to_doubles() == std::vector<double>{double(device_id)};
    }
    static size_t callbacks_on(CommConnection *c) { return c->heartbeat_callback_count() + c->packet_callback_count(); }

    size_t baseline_connections = 0;
    size_t baseline_links = 0;
};

class EveryArmClass : public ArmClassesSimulation, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryArmClass, RunsOnItsOwnSimulatedBoardsAndComesBack)
{
    const ProductClassFacts &facts = product_class_facts(GetParam());
    // Read from the table, not from the arm: a class naming a simulation that does not exist must
    // fail here rather than be simulated quietly with no boards.
    const bool has_simulation = !facts.simulation_config.empty();
    const SimArmConfig *config = has_simulation ? find_simulation_configuration(facts.simulation_config) : nullptr;
    if (has_simulation)
        ASSERT_TRUE(config) << GetParam() << " names the unknown simulation " << facts.simulation_config;

    ProductArm &arm = make(GetParam());
    const QString arm_name = arm.name.get().value_or(QString());
    const size_t real_callbacks = callbacks_on(com3);
    ASSERT_GT(real_callbacks, 0u);

    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    ASSERT_TRUE(arm.simulator_enabled());
    CommConnection *sim = arm.connection();
    EXPECT_EQ(sim->name, arm_name + " COM3 SIM_CON");
    EXPECT_EQ(sim->type(), CommType::SIMULATOR);
    EXPECT_EQ(CommConnection::get_connection_with_name(sim->name), sim);
    EXPECT_EQ(arm.old_connection(), com3);
    for (Device *d : arm.device_list())
        EXPECT_EQ(d->connection(), sim) << "board " << d->device_id();
    EXPECT_EQ(callbacks_on(com3), 0u) << "the arm left callbacks on its real connection";
    EXPECT_EQ(callbacks_on(sim), real_callbacks);

    // Who answers a request to every device.
    std::set<int> answered;
    const auto token = sim->add_packet_callback(255, DEVICE_ID, [&](int d, int, const PacketValue &) { answered.insert(d); });
    sim->send(255, REQUEST, PacketValue::ints({DEVICE_ID}));

    if (!has_simulation) {
        // A class without a simulation runs on a bus with no boards: nothing answers.
        for (int id : arm.device_ids_list())
            EXPECT_FALSE(answers(sim, id, SILENCE_S)) << "board " << id;
        EXPECT_TRUE(answered.empty());
    } else {
        // Every board the arm expects answers a request addressed to it...
        for (int id : arm.device_ids_list())
            EXPECT_TRUE(answers(sim, id)) << "board " << id << " is silent";
        // ...the bus holds exactly the configuration's boards...
        const std::set<int> expected = simulated_ids(*config);
        EXPECT_TRUE(run_until([&] { return answered == expected; }, SETTLE_TIMEOUT))
            << "answered " << ::testing::PrintToString(answered) << ", expected " << ::testing::PrintToString(expected);
        // ...and the arm's own heartbeats read its joints where the simulation starts them.
        const std::map<int, Device *> joints = arm.joint_dict();
        for (const SimJointConfig &j : config->joints) {
            const auto joint = joints.find(j.device_id);
            if (joint == joints.end())
                continue; // a board the arm does not drive as a joint
            EXPECT_TRUE(run_until([&] { return position_of(joint->second).has_value(); }, SETTLE_TIMEOUT))
                << "joint " << j.device_id << " never reported";
            EXPECT_NEAR(position_of(joint->second).value_or(-100.0), j.initial_pos, 1e-5) << "joint " << j.device_id;
        }
    }
    sim->remove_packet_callback(255, DEVICE_ID, token);

    const QString sim_name = sim->name;
    ASSERT_FALSE(run_task(arm.disable_simulator_mode()).error);
    EXPECT_FALSE(arm.simulator_enabled());
    EXPECT_EQ(arm.connection(), com3);
    EXPECT_EQ(arm.old_connection(), nullptr);
    for (Device *d : arm.device_list())
        EXPECT_EQ(d->connection(), com3) << "board " << d->device_id();
    EXPECT_EQ(callbacks_on(com3), real_callbacks);
    EXPECT_EQ(CommConnection::get_connection_with_name(sim_name), nullptr);
    EXPECT_TRUE(nothing_left());
}

INSTANTIATE_TEST_SUITE_P(ArmClasses, EveryArmClass, ::testing::ValuesIn(arm_class_names()),
                         [](const auto &info) { return info.param; });

TEST_F(ArmClassesSimulation, TheSwitchMovesEveryArmAndBringsThemBack)
{
    SimulatorModeManager manager([](bool on) { return switch_every_arm(on); }, settings.get());
    ProductArm &morvic = make("ProductMorvic5");
    ProductArm &velto = make("ProductVelto5");
    CommConnection *com4 = new_handle();
    com4->name = QStringLiteral("COM4");
    velto.name = QStringLiteral("Manipulator 1");
    velto.set_connection(com4);
    const size_t on_com3 = callbacks_on(com3);
    const size_t on_com4 = callbacks_on(com4);

    settings->set_simulator_enabled(true);
    ASSERT_TRUE(run_until([&] { return morvic.simulator_enabled() && velto.simulator_enabled(); }, LINK_TIMEOUT));
    EXPECT_EQ(morvic.connection()->name, "Manipulator 0 COM3 SIM_CON");
    EXPECT_EQ(velto.connection()->name, "Manipulator 1 COM4 SIM_CON");
    EXPECT_NE(morvic.connection(), velto.connection());
    EXPECT_EQ(callbacks_on(com3) + callbacks_on(com4), 0u);
    EXPECT_EQ(callbacks_on(morvic.connection()), on_com3);
    EXPECT_EQ(callbacks_on(velto.connection()), on_com4);
    // Each arm's simulation has its own boards: the Morvic's compute board is not on the Velto's bus.
    EXPECT_TRUE(answers(morvic.connection(), 14));
    EXPECT_FALSE(answers(velto.connection(), 14, SILENCE_S));

    settings->set_simulator_enabled(false);
    ASSERT_TRUE(run_until([&] { return !morvic.simulator_enabled() && !velto.simulator_enabled(); }, LINK_TIMEOUT));
    EXPECT_EQ(morvic.connection(), com3);
    EXPECT_EQ(velto.connection(), com4);
    EXPECT_EQ(callbacks_on(com3), on_com3);
    EXPECT_EQ(callbacks_on(com4), on_com4);
    EXPECT_TRUE(run_until([&] { return CommConnection::connections().size() == baseline_connections + 1; },
                          SETTLE_TIMEOUT))
        << "only COM4 is added";
}

TEST_F(ArmClassesSimulation, ANewArmJoinsSimulatorModeAndARemovedOneLeavesNothing)
{
    settings->set_simulator_enabled(true);
    ProductArm &arm = make("ProductZezuzovI3");
    ASSERT_TRUE(run_until([&] { return arm.simulator_enabled(); }, LINK_TIMEOUT));
    EXPECT_EQ(arm.connection()->name, "Manipulator 0 COM3 SIM_CON");
    for (int id : {1, 2, 3, 13})
        EXPECT_TRUE(answers(arm.connection(), id)) << id;
    arm.remove_self();
    EXPECT_TRUE(nothing_left());
    // Not touched after its removal: nothing moved back onto the real link.
    EXPECT_EQ(callbacks_on(com3), 0u);
}

} // namespace
