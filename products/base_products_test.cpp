/*
 * Exercises arm products against a recording connection and a clock that the tests advance by
 * hand. The fixture writes a temporary configuration with one entry per test arm class, then
 * make() builds an arm and attaches it to the link. A test gives demands or delivers packets,
 * ticks the clock for control passes, and compares take_sent() with the exact messages expected,
 * in order. Because take_sent() also empties the record, calling it after the setup leaves just
 * the messages of the step under test. Arms, the configuration path and the display makers are
 * torn down between tests.
 */
#include "products/base_products.h"

#include "products/arm_configuration_file.h"
#include "products/devices/board_devices.h"

#include "global_settings.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "product_test_fixture.h"
#include "task_outcome.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Sent = RecordingConnection::Sent;
using Sends = std::vector<Sent>;
using Keys = std::multiset<std::pair<int, int>>;
using None = std::optional<double>;

// Plain ints, because heartbeat keys, delivered packets and control_mode() are compared as ints
// rather than as enum values.
const int MODE = int(PacketID::MODE);
const int POSITION = int(PacketID::POSITION);
const int VELOCITY = int(PacketID::VELOCITY);
const int KM_END_VEL = int(PacketID::KM_END_VEL);
const int KM_END_POS = int(PacketID::KM_END_POS);
const int DIRECT = int(Mode::DIRECT_CONTROL);
const int PRESET = int(Mode::POSITION_PRESET);

// A joint board with the position value the arm stores into and its current limits.
class TestJoint : public Device {
public:
    // The board starts without a connection and gets one through its arm. The values are
    // registered by name because the arm handles its boards as plain Device objects, while the
    // tests read the members directly.
    explicit TestJoint(int id) : Device(nullptr, id)
    {
        register_property("position", position);
        register_property("current_limit_max", current_limit_max);
        register_property("factory_current_limit_min", factory_current_limit_min);
    }
    Observable<double> position;
    Observable<double> current_limit_max;
    Observable<double> factory_current_limit_min;
};

// Numbers the joints from 1 and gives the remaining boards the ids passed in. The joints are not
// put into devices here; an arm that wants them there assigns the list itself, as PlainArm does.
ArmBoards joints_and(int joints, std::vector<int> others)
{
    ArmBoards b;
    for (int k = 1; k <= joints; ++k)
        b.joints.push_back(&b.add<TestJoint>(k));
    for (int id : others)
        b.devices.push_back(&b.add<Device>(nullptr, id));
    return b;
}

// A three-joint arm without kinematics; its last joint is the base.
class PlainArm : public ProductArm {
public:
    // The function-local static is built once, on first use, so its address can serve as class
    // identity and as a base of other classes. The name must equal the key in the configuration
    // written by SetUp, or construction throws.
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("TestPlainArm"), .bases = {&ProductArm::static_class()}});
        return c;
    }
    static ArmBoards boards()
    {
        // Starts with joints 1 to 3 and makes them the device list and the preset boards too, so a
        // preset command goes to three boards. Joint 3 serves as both base and mounting board.
        ArmBoards b = joints_and(3, {});
        b.devices = b.joints;
        b.pos_preset_devices = b.joints;
        b.base_device = b.mounting_position_device = b.joints.back();
        return b;
    }
    PlainArm() : ProductArm(static_class(), std::vector<int>{1, 2, 3}, boards()) {}
};

// A Cartesian arm shaped like the second line: joints, a base communication board (13) and a
// compute board (14) that runs the kinematics and keeps the presets; the jaw may move alongside.
class KmArm : public ProductArmWithBaseComms, public KinematicsEngine {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("TestKmArm"),
                                     .bases = {&ProductArmWithBaseComms::static_class(), &KinematicsEngine::static_class()}});
        return c;
    }
    static ArmBoards boards(int joints)
    {
        // With the ids 13 and 14 passed in, devices[0] is board 13 and devices[1] is board 14. No
        // mounting board is set, which lets a test check that the arm picks board 13 by itself.
        ArmBoards b = joints_and(joints, {13, 14});
        b.base_comms_device = b.devices[0];
        b.base_device = b.devices[1];
        b.end_effector = EndEffectors::MORVIC_FINGERS;
        return b;
    }
    // The order must match the boards: joints first, then 13 and 14. For five joints this gives 1,
    // 2, 3, 4, 5, 13, 14, which is also the list the arm must still report after refusing new ids.
    static std::vector<int> default_ids(int joints)
    {
        std::vector<int> ids;
        for (int k = 1; k <= joints; ++k)
            ids.push_back(k);
        ids.insert(ids.end(), {13, 14});
        return ids;
    }
    // Bases are constructed in declaration order, so the arm part already has its device list when
    // KinematicsEngine is given the last board, 14, for both of its board arguments.
    explicit KmArm(int joints = 5)
        : ProductArmWithBaseComms(static_class(), default_ids(joints), boards(joints)),
          KinematicsEngine(*this, *device_list().back(), *device_list().back())
    {
        // Joint 1 plays the jaw: a velocity for it leaves a Cartesian mode running, while one for
        // another joint ends that mode.
        allowed_km_direct_control_joints = {joints_list()[0]};
    }
};

// Two joint boards with presets, no kinematics.
class PresetArm : public ProductArm {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("TestPresetArm"), .bases = {&ProductArm::static_class()}});
        return c;
    }
    static ArmBoards boards()
    {
        ArmBoards b;
        // A braced list is evaluated from left to right, so board 1 is added before board 2. The
        // capture test relies on this order in its expected messages.
        b.joints = {&b.add<HV703>(nullptr, 1), &b.add<HV703>(nullptr, 2)};
        b.devices = b.pos_preset_devices = b.joints;
        b.base_device = b.joints.back();
        return b;
    }
    PresetArm() : ProductArm(static_class(), std::vector<int>{1, 2}, boards()) {}
};

// Has no configuration entry under its class name, so its constructor is expected to throw. It
// borrows the boards of PlainArm, which leaves the missing entry as the difference that matters.
class Unconfigured : public ProductArm {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("TestUnconfiguredArm"), .bases = {&ProductArm::static_class()}});
        return c;
    }
    Unconfigured() : ProductArm(static_class(), std::nullopt, PlainArm::boards()) {}
};

// Stands in for the arm's 3D model and records the calls made to it. The arm owns the model and
// may destroy it on removal, so the removal flag lives in the test and is reached through a
// pointer that may be null.
struct RecordingModel : arm_display::ArmModel {
    explicit RecordingModel(bool *removed = nullptr) : removed(removed) {}
    std::vector<std::optional<EndEffectors>> shown;
    bool *removed;
    void show_end_effector(std::optional<EndEffectors> e) override { shown.push_back(e); }
    void remove() override
    {
        if (removed)
            *removed = true;
    }
};

class ArmTest : public ProductTest {
protected:
    // The configuration must be on disk and its path set before an arm is constructed, since the
    // constructor looks up its entry. A fatal assertion here makes the test framework skip the
    // test body.
    void SetUp() override
    {
        ProductTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath("arm_configurations.json");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Builds an entry with n joint names and n limit bars. For n = 3 the names are joint_0,
        // joint_1 and joint_2, so names count from zero while board ids count from one.
        const auto entry = [](int n) {
            nlohmann::json joints = nlohmann::json::array();
            nlohmann::json bars = nlohmann::json::array();
            for (int k = 0; k < n; ++k) {
                joints.push_back({{"name", "joint_" + std::to_string(k)}});
                bars.push_back({{"type", "circular"}});
            }
            return nlohmann::json{{"visualisation", {{"joints", joints}}}, {"joint_limit_visualisation", {{"joints", bars}}}};
        };
        const nlohmann::json config = {{"TestPlainArm", entry(3)}, {"TestKmArm", entry(5)}, {"TestPresetArm", entry(2)}};
        f.write(QByteArray::fromStdString(config.dump(4)));
        // Closing flushes the buffered text, so a later reader gets the complete JSON.
        f.close();
        arm_configuration_file::set_path(file);
    }
    // The arms go first because they hold a raw pointer to the link. Resetting the makers drops
    // lambdas that captured locals of the finished test by reference.
    void destroy_products() override
    {
        arms.clear();
        arm_configuration_file::set_path({});
        arm_display::makers() = {};
    }

    // The arm is built without a connection and then attached to the link, which puts its
    // registrations there. The returned reference stays valid when arms grows, since the vector
    // moves the owning pointers and not the arms. It dangles once arms is cleared.
    template <typename A, typename... Args>
    A &make(Args &&...args)
    {
        auto arm = std::make_unique<A>(std::forward<Args>(args)...);
        A &ref = *arm;
        arms.push_back(std::move(arm));
        ref.set_connection(link.get());
        return ref;
    }
    // The final true marks a control send. Preset captures are expected with false there, so a
    // message sent the wrong way fails the comparison even if its content is right.
    static Sent control_ints(int device, PacketID packet, std::vector<int32_t> values)
    {
        return {device, int(packet), PacketValue::ints(std::move(values)), true};
    }
    // The Cartesian stop message: six zero velocities for the board that runs the kinematics.
    static Sent km_zero(int device = 14) { return control(device, PacketID::KM_END_VEL, std::vector<float>(6, 0.0f)); }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ProductArm>> arms;
};

} // namespace

TEST_F(ArmTest, ArmFollowsItsJointsByHeartbeat)
{
    // The raw pointer lets the test inspect the model after the arm has taken ownership. The maker
    // must therefore run just once, as a second call would hand the same object to a second owner.
    auto *model = new RecordingModel;
    arm_display::makers().arm_model = [&](ProductArm &, const nlohmann::json &, bool) {
        return std::unique_ptr<arm_display::ArmModel>(model);
    };
    KmArm &arm = make<KmArm>();
    EXPECT_EQ(arm.name.get(), ProductArm::DEFAULT_NAME);
    EXPECT_EQ(model->shown, (std::vector<std::optional<EndEffectors>>{EndEffectors::MORVIC_FINGERS}));
    // Five joints with two packets make ten keys; boards 13 and 14 have none. Since Keys is a
    // multiset, a heartbeat registered twice would show up as a mismatch.
    Keys expected;
    for (int j = 1; j <= 5; ++j) {
        expected.insert({j, MODE});
        expected.insert({j, POSITION});
        EXPECT_EQ(link->heartbeat_frequencies(j, MODE), std::multiset<double>{10.0});
    }
    EXPECT_EQ(link->heartbeat_keys(), expected);
    for (Device *d : arm.device_list()) {
        EXPECT_EQ(d->connection(), link.get());
        EXPECT_TRUE(d->runtime_loop_running());
    }

    // The values must reach the addressed joint and no other: joint 3 gets 1.5 while joint 1 stays
    // empty. Id 9 belongs to no board of this arm. The fractions are exact in both float and
    // double, so plain equality works.
    link->deliver(2, MODE, PacketValue::ints({3}));
    link->deliver(3, POSITION, PacketValue::floats({1.5f}));
    link->deliver(9, POSITION, PacketValue::floats({2.5f}));
    EXPECT_EQ(arm.joint_dict().at(2)->mode.get(), 3);
    EXPECT_EQ(static_cast<TestJoint *>(arm.joint_dict().at(3))->position.get(), 1.5);
    EXPECT_FALSE(static_cast<TestJoint *>(arm.joint_dict().at(1))->position.get());

    EXPECT_EQ(arm.get_active_device_ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(arm.get_base_device_id(), 14);
    EXPECT_EQ(arm.device_ids_list(), (std::vector<int>{1, 2, 3, 4, 5, 13, 14}));
    // KmArm names neither a mounting board nor an end effector offset board, so these two checks
    // pin the defaults: the base communication board 13 and the first joint.
    EXPECT_EQ(arm.mounting_position_device()->device_id(), 13);
    EXPECT_EQ(arm.endeffector_offset_device()->device_id(), 1);
    // Joints are also lettered in order, so "e" is the fifth joint, with id 5.
    EXPECT_EQ(arm.deviceid_names().at("e"), 5);
    EXPECT_EQ(arm.DEVICE_ID_TO_JOINT().at(4), "joint_3");
    EXPECT_EQ(arm.JOINT_TO_DEVICE_ID().at("joint_0"), 1);
    EXPECT_TRUE(KmArm::static_class().is_subclass_of(KinematicsEngine::static_class()));
    EXPECT_EQ(KinematicsEngine::static_class().instances(), (std::vector<HSProduct *>{&arm}));
}

TEST_F(ArmTest, QuietLinkMakesTheBoardsForgetTheirCurrentLimits)
{
    KmArm &arm = make<KmArm>();
    auto *joint = static_cast<TestJoint *>(arm.joints_list()[1]);
    joint->current_limit_max = 2.0;
    joint->factory_current_limit_min = -3.0;
    joint->position = 1.0;
    // Forgetting means that the limits become empty, not zero. The position is not a limit and
    // must survive.
    static_cast<LinkedProduct &>(arm).clear_current_limits();
    EXPECT_FALSE(joint->current_limit_max.get());
    EXPECT_FALSE(joint->factory_current_limit_min.get());
    EXPECT_EQ(joint->position.get(), 1.0);
}

TEST_F(ArmTest, AnArmClassWithoutConfigurationIsNotBuilt)
{
    // The capture has to exist before the constructor runs, because the warning is logged during
    // construction.
    LogCapture logs(hc_logging::getLogger("products.arm_configuration_file"));
    try {
        Unconfigured arm;
        FAIL() << "built without configuration";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Arm config not found");
    }
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Arm configuration not found for TestUnconfiguredArm"});
    // The base parts were already constructed when the exception was thrown, so this checks that
    // they left no entry in the instance lists. The tick then gives any task they started a chance
    // to end, and none may still be waiting on the clock.
    EXPECT_TRUE(ProductArm::instances().empty());
    EXPECT_TRUE(HSControlProduct::instances().empty());
    clock->tick();
    EXPECT_EQ(clock->sleeping(), 0u);
}

TEST_F(ArmTest, JointNamesNeedOneConfigurationEntryPerJoint)
{
    // Construction succeeds despite the mismatch of seven joints and five names. The error comes
    // when the names are matched to the joints, where two would have none.
    KmArm &seven = make<KmArm>(7); // the configuration names five joints
    EXPECT_THROW(seven.DEVICE_ID_TO_JOINT(), std::invalid_argument);
}

TEST_F(ArmTest, ShiftedIdsMoveExactlyOneModeAndOnePositionHeartbeatPerJoint)
{
    KmArm &arm = make<KmArm>();
    // Old and new ids overlap: board 1 becomes 2 while board 2 becomes 3. Moving the registrations
    // one by one could drop or double a neighbour's entry, which the multiset comparison would
    // reveal.
    arm.set_device_ids({2, 3, 4, 5, 6, 13, 14});
    Keys expected;
    for (int j = 2; j <= 6; ++j) {
        expected.insert({j, MODE});
        expected.insert({j, POSITION});
    }
    EXPECT_EQ(arm.heartbeat_callback_keys(), expected);
    EXPECT_EQ(link->heartbeat_keys(), expected);
    EXPECT_EQ(arm.joint_device_ids(), (std::vector<int>{2, 3, 4, 5, 6}));
    // Id 6 was unused before, so this shows that the former joint 5 now listens under it.
    link->deliver(6, MODE, PacketValue::ints({2}));
    EXPECT_EQ(arm.joint_dict().at(6)->mode.get(), 2);
}

TEST_F(ArmTest, NewIdsMovePermanentCallbacksOfBoardsAndKeepTheWildcard)
{
    KmArm &arm = make<KmArm>(7);
    // One callback belongs to board 1 and must follow it to its new id. The other uses the
    // wildcard id 255, which names no single board and must stay.
    arm.set_permanent_callback(1, int(PacketID::CURRENT), [](int, int, const PacketValue &) {});
    arm.set_permanent_callback(255, int(PacketID::CURRENT), [](int, int, const PacketValue &) {});
    arm.joint_dict().at(1)->mode = 2;
    // Each id is raised by 16, so 1 becomes 17 and 14 becomes 30. The old ids all lie below 17,
    // which is what lets the loop below detect a key left behind.
    arm.set_device_ids({17, 18, 19, 20, 21, 22, 23, 29, 30});
    // The entry {255, 4095} is not added by this test; the arm holds it on its own, and it must
    // survive the change too.
    EXPECT_EQ(arm.permanent_callback_keys(), (Keys{{17, int(PacketID::CURRENT)}, {255, int(PacketID::CURRENT)}, {255, 4095}}));
    // On the connection too, with the boards' own callbacks under their new ids.
    const Keys on_link = link->packet_keys();
    EXPECT_EQ(on_link.count({17, int(PacketID::CURRENT)}), 1u);
    EXPECT_EQ(on_link.count({255, int(PacketID::CURRENT)}), 1u);
    for (const auto &[device, packet] : on_link)
        EXPECT_TRUE(device >= 17 || device == 255) << device << "/" << packet;
    EXPECT_EQ(arm.device_ids, (std::vector<int>{17, 18, 19, 20, 21, 22, 23, 29, 30}));
    EXPECT_EQ(arm.device_ids_list(), arm.device_ids);
    EXPECT_FALSE(arm.joint_dict().at(17)->mode.get()); // cached values forgotten
}

TEST_F(ArmTest, RefusedIdListsLeaveTheArmAsItWas)
{
    KmArm &arm = make<KmArm>();
    const auto keys = link->heartbeat_keys();
    struct Case {
        std::vector<int> ids;
        std::string error;
    };
    // A list is refused for being too short, for an id outside 0 to 254, or for a repeated id. The
    // last case has nine ids for seven boards, yet the error reported is the duplicate 13, not the
    // length.
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 13}, "List length does not match the amount of device_ids"},
        {{1, 2, 3, 4, 255, 13, 14}, "Device id 255 is not a board id (0 to 254)"},
        {{-1, 2, 3, 4, 5, 13, 14}, "Device id -1 is not a board id (0 to 254)"},
        {{1, 2, 3, 4, 5, 13, 2}, "Device id 2 is given twice"},
        {{1, 2, 3, 4, 5, 13, 14, 20, 13}, "Device id 13 is given twice"},
    };
    // The same arm goes through the cases in turn, so a list that was applied in part before being
    // refused would also upset the checks that follow. Ids and heartbeats must both be unchanged.
    for (const Case &c : cases) {
        try {
            arm.set_device_ids(c.ids);
            ADD_FAILURE() << "accepted " << c.error;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_EQ(arm.device_ids, KmArm::default_ids(5));
        EXPECT_EQ(arm.device_ids_list(), KmArm::default_ids(5));
        EXPECT_EQ(link->heartbeat_keys(), keys);
    }
}

TEST_F(ArmTest, CartesianModeTransitions)
{
    // Holds a starting state, one action, and what must follow: the messages sent at once, the
    // control mode, and the boards that still have a latched demand.
    struct Case {
        const char *name;
        std::function<void(KmArm &)> setup;
        std::function<void(KmArm &)> act;
        Sends sent_by_act;
        int mode;
        std::set<int> latched;
    };
    // In the second case boards 14 and 1 are latched. A velocity for joint 3 sends one Cartesian
    // zero to 14 and drops its demand, leaving 1 and 3 in direct control. Where a stop is expected
    // for a demand that stays latched, as for the jaw on entering a Cartesian mode, later passes
    // can send that demand again.
    const std::vector<Case> cases{
        {"jaw alongside a Cartesian velocity stays in the mode",
         [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}); },
         [](KmArm &a) { a.set_velocity(1, 0.3); }, {}, int(Mode::KM_END_VEL), {1, 14}},
        {"another joint takes over: the base stops once and the jaw keeps its demand",
         [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}), a.set_velocity(1, 0.3); },
         [](KmArm &a) { a.set_velocity(3, 0.2); }, {km_zero()}, DIRECT, {1, 3}},
        {"a preset stops the base and the jaw whose demands are dropped",
         [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}), a.set_velocity(1, 0.3); },
         [](KmArm &a) { a.goto_pos_preset(2); },
         {control(1, PacketID::VELOCITY, {0.0f}), km_zero()}, PRESET, {14}},
        {"entering a Cartesian mode stops every joint velocity, the jaw stays latched",
         [](KmArm &a) { a.set_velocity(1, 0.3), a.set_velocity(3, 0.2); },
         [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}); },
         {control(1, PacketID::VELOCITY, {0.0f}), control(3, PacketID::VELOCITY, {0.0f})}, int(Mode::KM_END_VEL),
         {1, 14}},
        {"from a Cartesian position to a velocity nothing needs stopping",
         [](KmArm &a) { a.set_km_end_pos(14, {100, 0, 50, 0, 0, 0}); },
         [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}); }, {}, int(Mode::KM_END_VEL), {14}},
        {"a local position keeps the mode", [](KmArm &a) { a.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0}); },
         [](KmArm &a) { a.set_km_end_pos_local(14, {1, 0, 0, 0, 0, 0}); }, {}, int(Mode::KM_END_VEL), {14}},
        {"a Cartesian demand for another board latches without changing the mode",
         [](KmArm &a) { a.set_velocity(3, 0.2); }, [](KmArm &a) { a.set_km_end_vel(13, {0.1, 0, 0, 0, 0, 0}); }, {},
         DIRECT, {3, 13}},
    };
    // No clock tick happens here, so latched demands are not repeated. What take_sent() returns is
    // just the immediate stop messages, and an empty list means that nothing had to be stopped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arms.clear();
        KmArm &arm = make<KmArm>();
        c.setup(arm);
        take_sent();
        c.act(arm);
        EXPECT_EQ(take_sent(), c.sent_by_act);
        EXPECT_EQ(arm.control_mode(), c.mode);
        std::set<int> latched;
        for (const auto &[device, demand] : arm.controls)
            latched.insert(device);
        EXPECT_EQ(latched, c.latched);
    }
}

TEST_F(ArmTest, CartesianModeSendsTheBaseDemandAndTheJawEachPass)
{
    KmArm &arm = make<KmArm>();
    // Leaves and re-enters the Cartesian mode before measuring. Joint 2 ends the mode with its
    // velocity and loses its demand on re-entry, while the jaw's 0.3 stays latched throughout.
    arm.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0});
    arm.set_velocity(1, 0.3);
    arm.set_velocity(2, 0.3); // not allowed alongside: back to direct control
    arm.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0});
    take_sent();
    // Two ticks are two control passes. In each, the jaw's velocity goes out before the base
    // demand, and joint 2 must not appear.
    clock->tick(2);
    const Sent base = control(14, PacketID::KM_END_VEL, {0.1f, 0, 0, 0, 0, 0});
    const Sent jaw = control(1, PacketID::VELOCITY, {0.3f});
    EXPECT_EQ(take_sent(), (Sends{jaw, base, jaw, base}));
    EXPECT_THROW(arm.set_control_mode(int(Mode::VELOCITY_CONTROL)), std::invalid_argument);
    try {
        arm.set_control_mode(3);
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Unexpected mode 3");
    }
}

TEST_F(ArmTest, MissingCartesianValuesComeFromTheLatchOnlyWithinOneMode)
{
    KmArm &arm = make<KmArm>();
    arm.set_km_end_vel(14, {0.2, 0, 0, 0, 0, 0});
    // None() is an empty optional, meaning a component that is not given. The first component
    // keeps 0.2 from the latch, the second becomes 0.1, and the rest stay 0.
    arm.set_km_end_vel(14, {None(), 0.1, None(), None(), None(), None()});
    EXPECT_EQ(arm.controls.at(14).values, (std::vector<double>{0.2, 0.1, 0, 0, 0, 0}));
    // The latched numbers are velocities and would be meaningless as positions, so missing
    // components become 0 when the packet changes. The earlier 0.2 must not turn into a
    // coordinate.
    arm.set_km_end_pos(14, {None(), 5.0, None(), None(), None(), None()});
    EXPECT_EQ(arm.controls.at(14).values, (std::vector<double>{0, 5.0, 0, 0, 0, 0}));
    // With no value at all, the six components are taken from the latch, which now holds the same
    // packet, so the demand is unchanged.
    arm.set_kinematics_control_value(14, KM_END_POS, std::nullopt);
    EXPECT_EQ(arm.controls.at(14).values, (std::vector<double>{0, 5.0, 0, 0, 0, 0}));
}

TEST_F(ArmTest, StoppingACartesianArmStopsTheJawToo)
{
    struct Case {
        const char *name;
        std::function<void(KmArm &)> stop;
        bool latch_kept;
    };
    // Declared outside the cases because the hold lasts as long as this object. A hold local to
    // the lambda would end on return, before the checks.
    HoldSwitch::Hold held;
    // The two off cases stop the arm at once and drop its demands. A hold takes effect in the next
    // control pass, hence the tick inside that case, and keeps the latch so that motion can resume
    // later.
    const std::vector<Case> cases{
        {"controls off", [](KmArm &a) { a.set_controls_off(); }, false},
        {"controls held", [this, &held](KmArm &a) { held = a.hold_controls("test"), clock->tick(); }, true},
        {"class-wide stop", [](KmArm &) { HSProduct::set_all_controls_off(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arms.clear();
        KmArm &arm = make<KmArm>();
        arm.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0});
        arm.set_velocity(1, 0.3);
        take_sent();
        c.stop(arm);
        // The same two messages are expected for each way of stopping, the jaw before the base. A
        // stop that reached just the base would leave the jaw moving.
        EXPECT_EQ(take_sent(), (Sends{control(1, PacketID::VELOCITY, {0.0f}), km_zero()}));
        EXPECT_EQ(arm.controls.empty(), !c.latch_kept);
        EXPECT_TRUE(arm.control_vel_dict.empty());
        // A further pass must stay silent once the demands are dropped. This is not checked for
        // the held arm, whose latch remains.
        clock->tick();
        if (!c.latch_kept) {
            EXPECT_TRUE(take_sent().empty());
        }
    }
}

TEST_F(ArmTest, PresetsGoToThePresetBoardOrToEveryJoint)
{
    KmArm &km = make<KmArm>();
    PlainArm &plain = make<PlainArm>();
    // Presets 4 and -1 lie outside the range 0 to 3 and are ignored: nothing is sent even after a
    // pass, and the mode does not change.
    km.goto_pos_preset(4);
    km.capture_pos_preset(-1);
    plain.goto_pos_preset(4);
    clock->tick();
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(km.control_mode(), 0);

    km.goto_pos_preset(2);
    plain.goto_pos_preset(1);
    clock->tick(2);
    // The Cartesian arm addresses its preset board alone, while the plain arm addresses its three
    // joints. Two passes therefore give 2 x (1 + 3) = 8 messages, with the arm created first
    // sending first.
    const Sends km_pass{control_ints(14, PacketID::POS_PRESET_GO, {2})};
    const Sends plain_pass{control_ints(1, PacketID::POS_PRESET_GO, {1}), control_ints(2, PacketID::POS_PRESET_GO, {1}),
                           control_ints(3, PacketID::POS_PRESET_GO, {1})};
    Sends expected;
    for (int pass = 0; pass < 2; ++pass) {
        expected.insert(expected.end(), km_pass.begin(), km_pass.end());
        expected.insert(expected.end(), plain_pass.begin(), plain_pass.end());
    }
    EXPECT_EQ(take_sent(), expected);

    // A capture is a single send made immediately, without a tick. It is not latched and repeated
    // as the preset movement is.
    km.capture_pos_preset(3);
    EXPECT_EQ(take_sent(), (Sends{{14, int(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({3}), false}}));
}

TEST_F(ArmTest, VerifiedPresetCaptureOfACartesianArm)
{
    // The packets of the presets have consecutive ids, so preset 2 is the first one plus 2.
    const int PRESET_2 = int(PacketID::POS_PRESET_SET_0) + 2;
    const std::vector<float> joints_at{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    struct Case {
        const char *name;
        bool positions_known;
        // Replies to the reads of preset 2, in order (none: no reply).
        std::vector<std::optional<std::vector<float>>> reads;
        bool result;
        int captures;
    };
    // Success needs stored values that match the joints after the capture, even if they matched
    // before. With values that never match, one read before and one after each of three attempts
    // use up the four replies. A false result does not mean that nothing was sent: with no answer,
    // or with an unknown joint position, one capture still goes out.
    const std::vector<Case> cases{
        {"the stored values change", true, {{{0, 0, 0, 0, 0}}, {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}}}, true, 1},
        {"already stored at the joints' positions", true, {joints_at, joints_at}, true, 1},
        {"stored values that never match", true, {{{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}}, false, 3},
        {"fewer values than joints", true, {{{0, 0}}, {{0, 0}}}, false, 1},
        {"the preset board does not answer", true, {std::nullopt}, false, 1},
        {"a joint position stays unknown", false, {}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arms.clear();
        KmArm &arm = make<KmArm>();
        // Waits on the kinematics board's clock finish immediately, so the capture completes
        // without ticks.
        arm.get_kinematics_base().clock.sleep = [](hc::CancellationToken, DeviceClock::Seconds) -> QCoro::Task<bool> {
            co_return true;
        };
        if (c.positions_known)
            for (size_t k = 0; k < arm.joints_list().size(); ++k)
                static_cast<TestJoint *>(arm.joints_list()[k])->position = joints_at[k];
        size_t read = 0;
        link->is_connected = true;
        // Replies are given in order to reads of preset 2 from board 14. Once the list is used up,
        // or for another board or packet, there is no reply, so an unplanned extra read looks like
        // a silent board.
        link->answer = [&](int device, int packet) -> std::optional<PacketValue> {
            if (device != 14 || packet != PRESET_2 || read >= c.reads.size())
                return std::nullopt;
            const auto reply = c.reads[read++];
            if (!reply)
                return std::nullopt;
            return PacketValue::floats(*reply);
        };
        take_sent();
        const auto outcome = wait_outcome(arm.async_capture_pos_preset(2));
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.value, c.result);
        const Sent capture{14, int(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({2}), false};
        EXPECT_EQ(take_sent(), Sends(size_t(c.captures), capture));
        // The answer function refers to locals of this loop pass, so it is removed before they go
        // out of scope.
        link->answer = nullptr;
        link->is_connected = false;
    }
    // Preset 4 is out of range, so the result is false and nothing is sent. The default of true
    // makes a missing result fail the check as well.
    EXPECT_FALSE(wait_outcome(arms.front()->async_capture_pos_preset(4)).value.value_or(true));
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(ArmTest, VerifiedPresetCaptureOfAnArmWithoutKinematicsAsksEveryPresetBoard)
{
    const int PRESET_1 = int(PacketID::POS_PRESET_SET_0) + 1;
    // The settling time is shared by the whole class, so it is set to zero to avoid real waiting
    // and put back at the end for later tests.
    const auto saved_settle = PosPresetDevice::capture_settle;
    PosPresetDevice::capture_settle = std::chrono::duration<double>(0);
    const Sent capture_1{1, int(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({1}), false};
    const Sent capture_2{2, int(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({1}), false};
    struct Case {
        const char *name;
        bool second_board_answers;
        bool result;
        Sends sent;
    };
    // When board 2 stays silent, board 1 has already captured in the verified attempt. The
    // fallback then sends a plain capture to both, which is why board 1 appears twice.
    const std::vector<Case> cases{
        {"both boards store the preset", true, true, {capture_1, capture_2}},
        // The failing board is never asked to capture; the plain capture goes to both.
        {"the second board never answers", false, false, {capture_1, capture_1, capture_2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arms.clear();
        PresetArm &arm = make<PresetArm>();
        std::map<int, int> reads;
        link->is_connected = true;
        // Reads are counted per board. The first returns 0.0 and later ones 0.7, so a board that
        // answers seems to have stored something new. A new map entry starts at zero, so no setup
        // is needed.
        link->answer = [&](int device, int packet) -> std::optional<PacketValue> {
            if (packet != PRESET_1 || (device == 2 && !c.second_board_answers))
                return std::nullopt;
            // The stored values change once the board captured.
            return PacketValue::floats({reads[device]++ == 0 ? 0.0f : 0.7f});
        };
        take_sent();
        LogCapture logs(hc_logging::getLogger("products.base_products"));
        const auto outcome = wait_outcome(arm.async_capture_pos_preset(1));
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.value, c.result);
        EXPECT_EQ(take_sent(), c.sent);
        // The 1 in the warning is the preset number; the board that failed is 2.
        EXPECT_EQ(logs.warnings(), c.result ? std::vector<std::string>{} : std::vector<std::string>{"Failed to capture 1"});
        link->answer = nullptr;
        link->is_connected = false;
    }
    PosPresetDevice::capture_settle = saved_settle;
}

TEST_F(ArmTest, OnlyTheSelectedCartesianArmShowsItsObstacles)
{
    // The arm owns the display and the detector, so both write into vectors owned by the test,
    // which can read them without touching the objects.
    struct Display : arm_display::ObstacleDisplay {
        std::vector<QString> *modes;
        explicit Display(std::vector<QString> *m) : modes(m) {}
        void set_mode(const QString &mode) override { modes->push_back(mode); }
    };
    struct Detector : arm_display::CollisionDetector {
        std::vector<bool> *states;
        explicit Detector(std::vector<bool> *s) : states(s) {}
        void set_enabled(bool on) override { states->push_back(on); }
    };
    std::vector<QString> modes;
    std::vector<bool> detecting;
    KmArm &arm = make<KmArm>();
    PlainArm &other = make<PlainArm>();
    arm.obstacle_visualisation_manager = std::make_unique<Display>(&modes);
    arm.collision_detector = std::make_unique<Detector>(&detecting);

    GlobalSettings settings;
    settings.set_obstacle_collisions(true);
    // Selecting this arm switches the display to wireframe and the detector on; selecting the
    // other arm turns both off. With the settings then disabled, selecting it again must add
    // nothing, so each list ends with two entries.
    arm.on_selected_device(&arm);
    arm.on_selected_device(&other);
    settings.set_obstacles(false);
    settings.set_obstacle_collisions(false);
    arm.on_selected_device(&arm);
    EXPECT_EQ(modes, (std::vector<QString>{"wireframe", "off"}));
    EXPECT_EQ(detecting, (std::vector<bool>{true, false}));
}

TEST_F(ArmTest, ArmWithoutKinematicsIgnoresCartesianDemandsAndStopsWithPlainSends)
{
    PlainArm &arm = make<PlainArm>();
    // Neither way of giving a Cartesian demand may latch anything, since a latched one would be
    // sent in later passes to a board that cannot follow it.
    arm.set_km_end_vel(3, {0.1, 0, 0, 0, 0, 0});
    arm.set_control_value(3, KM_END_VEL, 0.1);
    EXPECT_TRUE(arm.controls.empty());
    arm.set_velocity(2, 0.4);
    // Switching to the preset stops joint 2, which had a velocity. The stop is expected as a plain
    // send here, whereas the Cartesian arm stops with control sends. Without a tick the preset
    // itself is not sent yet.
    arm.goto_pos_preset(0);
    EXPECT_EQ(take_sent(), Sends{plain(2, PacketID::VELOCITY, {0.0f})});
}

TEST_F(ArmTest, RemovedArmLeavesNothingRegisteredAndNeverSendsAgain)
{
    bool model_removed = false;
    arm_display::makers().arm_model = [&](ProductArm &, const nlohmann::json &, bool) {
        return std::make_unique<RecordingModel>(&model_removed);
    };
    KmArm &arm = make<KmArm>();
    // Adds a heartbeat through the arm and another through a board, so the zero count after
    // removal covers registrations made later by either route, beside those from construction.
    arm.add_packet_to_heartbeat(14, int(PacketID::KM_END_POS));
    arm.joint_dict().at(2)->add_heartbeat_callback(int(PacketID::CURRENT), [](int, int, const PacketValue &) {});
    arm.set_km_end_vel(14, {0.1, 0, 0, 0, 0, 0});
    ASSERT_GT(link->registrations(), 0u);
    take_sent();

    // Removal stops the running Cartesian demand once, then detaches everything. The object itself
    // still lives in arms, which is why it can be examined and called afterwards.
    arm.remove_self();
    EXPECT_EQ(take_sent(), Sends{km_zero()});
    EXPECT_EQ(link->registrations(), 0u);
    EXPECT_TRUE(model_removed);
    EXPECT_FALSE(arm.visualisation);
    for (Device *d : arm.device_list()) {
        EXPECT_FALSE(d->runtime_loop_running());
        EXPECT_EQ(d->connection(), nullptr);
    }
    EXPECT_TRUE(ProductArm::instances().empty());
    EXPECT_TRUE(KinematicsEngine::static_class().instances().empty());

    // Neither the control task, nor a new connection, nor a new demand reaches a board.
    arm.set_velocity(1, 0.5);
    // Changes to a different connection first and then back to the link, so both a new connection
    // and a return to the old one are tried. Neither may bring the registrations back.
    arm.set_connection(fallback ? fallback.get() : CommConnection::connections().front());
    arm.set_connection(link.get());
    clock->tick(3);
    // A packet for a former joint must be ignored too, so its mode stays empty.
    link->deliver(1, MODE, PacketValue::ints({2}));
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(link->registrations(), 0u);
    EXPECT_FALSE(arm.joint_dict().at(1)->mode.get());
}

TEST_F(ArmTest, BoardsAndThePairedMasterArmFollowTheConnection)
{
    // A minimal master arm that counts connection refreshes; the remaining methods exist to
    // satisfy the interface.
    struct Master : MasterArmLink {
        int refreshed = 0;
        HoldSwitch stops;
        void target_released(MasterArmTarget *) override {}
        void refresh_slave_connection() override { ++refreshed; }
        HoldSwitch::Hold hold_stop(std::string holder) override { return stops.take(std::move(holder)); }
        bool stopped() const override { return stops.held(); }
        void wait_for_operator() override {}
    } master;
    PlainArm &arm = make<PlainArm>();
    // Pairing comes after make() has attached the link, so the single refresh counted below
    // belongs to the switch to the other connection.
    arm.set_paired_master_arm(&master);
    RecordingConnection other;
    arm.set_connection(&other);
    EXPECT_EQ(master.refreshed, 1);
    for (Device *d : arm.device_list())
        EXPECT_EQ(d->connection(), &other);
    EXPECT_EQ(link->registrations(), 0u);
    // Three joints with a mode and a position heartbeat make six keys. Together with the empty
    // link this shows that they were moved, not copied.
    EXPECT_EQ(other.heartbeat_keys().size(), 6u);
    arm.set_connection(link.get());
    // The arm keeps pointers to the master, which is a local, while arms belongs to the fixture
    // and outlives this body. The arm must therefore be destroyed before the local goes out of
    // scope.
    arms.clear();
}
