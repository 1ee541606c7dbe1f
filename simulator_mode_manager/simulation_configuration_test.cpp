/*
 * Checks the configuration table against a second, hand-written table of ids, types, start angles
 * and boards. A parameterised suite runs once per expected row, comparing the fields and then
 * sending the parameters through CBOR and back into settings. Plain tests cover what rows cannot:
 * that the table holds nothing extra, the defaults of the joint kinds, the exact position of
 * values in the parameter list, and the empty configuration. A new configuration therefore needs a
 * row here as well.
 */
#include "simulator_mode_manager/simulation_configuration.h"

#include <QCborArray>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

constexpr double PI = std::numbers::pi;

// The start is kept in degrees, as in the table under test, and converted when compared. Linear
// joints use 0, which is the same in either unit.
struct ExpectedJoint {
    int id;
    DeviceType type;
    double initial_degrees;
};

struct ExpectedArm {
    const char *name;
    std::vector<ExpectedJoint> joints;
    std::optional<int> base_comms;
    std::optional<int> compute;
};

constexpr auto L = DeviceType::LINEAR;
constexpr auto R = DeviceType::ROTATE;

// A static inside a function is built on the first call, so the rows exist whenever the suite's
// instantiation asks for them, whatever the order of static initialisation. An empty pair of
// braces means the board is absent.
const std::vector<ExpectedArm> &expected_arms()
{
    static const std::vector<ExpectedArm> arms = {
        {"Velto5ArmConfig", {{1, L, 0}, {2, R, 0}, {3, R, 45}, {4, R, 135}, {5, R, 0}}, {}, {}},
        {"Velto5ProbeConfig", {{1, R, 0}, {2, R, 0}, {3, R, 45}, {4, R, 135}, {5, R, 0}}, {}, {}},
        {"Velto5InlineCConfig", {{1, L, 0}, {2, R, 0}, {3, R, 45}, {4, R, 135}, {5, R, 180}}, {}, {}},
        {"Velto2RotatingGrabberConfig", {{1, L, 0}, {2, R, 0}}, {}, {}},
        {"Velto3Config", {{1, L, 0}, {2, R, 0}, {3, R, 45}}, {}, {}},
        {"VeltoSingleRotateConfig", {{1, R, 0}}, {}, {}},
        {"VeltoSingle90DegRotateConfig", {{1, R, 0}}, {}, {}},
        {"VeltoSingle290DegRotateConfig", {{1, R, 0}, {2, R, 0}}, {}, {}},
        {"VeltoGrabberConfig", {{1, L, 0}}, {}, {}},
        {"Morvic7ArmConfig", {{1, L, 0}, {2, R, 0}, {3, R, 90}, {4, R, 90}, {5, R, 90}, {6, R, 135}, {7, R, 180}}, 13, 14},
        {"Morvic5ArmConfig", {{1, L, 0}, {2, R, 0}, {3, R, 90}, {4, R, 135}, {5, R, 180}}, 13, 14},
        {"MorvicSingleRotateConfig", {{1, R, 0}}, 13, {}},
        {"Morvic2RotatingGrabberConfig", {{1, L, 0}, {2, R, 0}}, 13, {}},
        {"Morvic3Config", {{1, L, 0}, {2, R, 0}, {3, R, 0}}, 13, {}},
        {"ZezuzovI7ArmConfig", {{1, L, 0}, {2, R, 0}, {3, R, 135}, {4, R, 45}, {5, R, 45}, {6, R, 225}, {7, R, 0}}, 13, 14},
        {"ZezuzovI5ArmConfig", {{1, L, 0}, {2, R, 0}, {3, R, 45}, {4, R, 225}, {5, R, 0}}, 13, 14},
        {"ZezuzovI3Config", {{1, L, 0}, {2, R, 0}, {3, R, 0}}, 13, {}},
        {"ZezuzovIRotatingGrabberConfig", {{1, L, 0}, {2, R, 0}}, 13, {}},
    };
    return arms;
}

class EveryConfiguration : public ::testing::TestWithParam<ExpectedArm> {};

TEST_P(EveryConfiguration, HasItsJointsInOrderWithRadianStartsAndItsBoards)
{
    const ExpectedArm &want = GetParam();
    const SimArmConfig *c = find_simulation_configuration(want.name);
    // Stops here when the name is missing, since the lines below dereference the pointer.
    ASSERT_TRUE(c) << want.name;
    EXPECT_EQ(c->name, QString::fromLatin1(want.name));
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(c->joints.size(), want.joints.size());
    for (size_t i = 0; i < want.joints.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c->joints[i].device_id, want.joints[i].id);
        EXPECT_EQ(c->joints[i].device_type, want.joints[i].type);
        // Allows for rounding in the last digits. An expected 135 becomes 135 * PI / 180, about
        // 2.356.
        EXPECT_DOUBLE_EQ(c->joints[i].initial_pos, want.joints[i].initial_degrees * PI / 180.0);
    }
    EXPECT_EQ(c->base_comms_device_id, want.base_comms);
    EXPECT_EQ(c->base_compute_device_id, want.compute);
}

// The connection server refuses parameters it cannot build boards from; every configuration must
// come through the instruction's own form unchanged.
TEST_P(EveryConfiguration, IsAcceptedByTheSimulatedConnectionAfterTheInstructionsForm)
{
    const SimArmConfig &c = simulation_configuration(GetParam().name);
    // The conversion to CBOR values and back can change the variant types, for instance int to a
    // 64-bit integer, so this shows that parsing does not depend on the original ones.
    const QVariantList through_cbor = QCborArray::fromVariantList(c.get_simulator_params()).toVariantList();
    const auto settings = SimulatorSettings::from_params(through_cbor);
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, c.to_settings());
    // As an example, the sixth Morvic7ArmConfig joint starts at about 2.356 within 0 to 3.14159,
    // while the 225 degree start in ZezuzovI7ArmConfig is skipped because its maximum and minimum
    // are both 0.
    for (const SimJointConfig &j : c.joints) {
        // A joint never starts outside its own limits (continuous joints have none).
        if (j.max_pos != j.min_pos) {
            EXPECT_GE(j.initial_pos, j.min_pos) << j.device_id;
            EXPECT_LE(j.initial_pos, j.max_pos) << j.device_id;
        }
    }
}

// GoogleTest accepts just letters, digits and underscores in these suffixes and requires them to
// be unique, so the configuration names must keep to that.
INSTANTIATE_TEST_SUITE_P(SimulationConfiguration, EveryConfiguration, ::testing::ValuesIn(expected_arms()),
                         [](const auto &info) { return std::string(info.param.name); });

// Unique names and an equal count, together with the suite finding each expected name, mean that
// the table has no further entries.
TEST(SimulationConfiguration, TheTableHoldsExactlyTheExpectedConfigurationsWithUniqueNames)
{
    std::set<QString> names;
    for (const SimArmConfig &c : all_simulation_configurations())
        EXPECT_TRUE(names.insert(c.name).second) << c.name.toStdString();
    EXPECT_EQ(names.size(), expected_arms().size());
    EXPECT_EQ(find_simulation_configuration("NoSuchConfig"), nullptr);
    EXPECT_THROW(simulation_configuration("NoSuchConfig"), std::out_of_range);
}

TEST(SimulationConfiguration, JointKindsCarryTheirDefaultsAndTakeAGivenId)
{
    struct Kind {
        SimJointConfig joint;
        SimJointConfig want;
    };
    // The wanted values follow the field order of SimJointConfig: id, type, maximum position, its
    // factory value, the two minimums, the start, maximum velocity, its factory value, minimum
    // velocity. This is neither the order of the parameter list nor that of the helper that builds
    // the kinds.
    const std::vector<Kind> kinds = {
        {VeltoLinearJoint(), {1, L, 10.0, 10.0, 0, 0, 0, 3.0, 3.0, -3.0}},
        {VeltoWristJoint(), {2, R, 0.0, 0.0, 0, 0, 0, 1.0, 1.0, -1.0}},
        {VeltoBendJoint(), {3, R, 3.1, 3.1, 0, 0, 0, 0.52, 0.7, -0.7}},
        {VeltoRotateHighTorqueJoint(), {5, R, 6.2, 6.2, 0, 0, 0, 0.7, 0.7, -0.7}},
        {MorvicLinearJoint(), {1, L, 10.0, 30.0, 0, 0, 0, 3.0, 3.0, -3.0}},
        {MorvicElbowJoint(), {3, R, 3.14159, 3.14159, 0, 0, 0, 1, 1, -1}},
        {MorvicContinuousRotateJoint(), {4, R, 0, 0, 0, 0, 0, 1, 1, -1}},
        {ZezuzovILinearJoint(6), {6, L, 10.0, 30.0, 0, 0, 0, 3.0, 3.0, -3.0}},
        {ZezuzovIRotateJoint(7), {7, R, 0, 0, 0, 0, 0, 1, 1, -1}},
    };
    // The defaulted comparison covers every field and is exact, which works because both sides
    // come from the same literals.
    for (const Kind &k : kinds)
        EXPECT_EQ(k.joint, k.want) << k.want.device_id;
    // Giving another id must leave the limits of the kind untouched.
    EXPECT_EQ(VeltoBendJoint(9).device_id, 9);
    EXPECT_EQ(VeltoBendJoint(9).max_vel, 0.52);
}

TEST(SimulationConfiguration, ParamsListEachJointInTheInstructionsFieldOrder)
{
    const QVariantList params = simulation_configuration("Morvic5ArmConfig").get_simulator_params();
    ASSERT_EQ(params.size(), 3);
    const QVariantList joints = params[0].toList();
    // Index 2 is the third joint, an elbow with id 3 that starts at 90 degrees. Its start, PI / 2,
    // differs from its maximum, so swapping those two would show.
    ASSERT_EQ(joints.size(), 5);
    // (device id, device type, initial, max, min, factory max, factory min, max velocity, min velocity)
    const QVariantList elbow = joints[2].toList();
    ASSERT_EQ(elbow.size(), 9);
    EXPECT_EQ(elbow[0].toInt(), 3);
    // Pins the number sent for a rotate joint to 0. The linear joint below pins its own to 1, so
    // renumbering the enum fails here.
    EXPECT_EQ(elbow[1].toInt(), 0);
    EXPECT_DOUBLE_EQ(elbow[2].toDouble(), PI / 2);
    EXPECT_DOUBLE_EQ(elbow[3].toDouble(), 3.14159);
    EXPECT_DOUBLE_EQ(elbow[4].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(elbow[5].toDouble(), 3.14159);
    EXPECT_DOUBLE_EQ(elbow[6].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(elbow[7].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(elbow[8].toDouble(), -1.0);
    const QVariantList linear = joints[0].toList();
    EXPECT_EQ(linear[1].toInt(), 1);
    // The elbow's maximum equals its factory maximum and cannot tell the two apart. The linear
    // joint can, with 10 against 30.
    EXPECT_DOUBLE_EQ(linear[5].toDouble(), 30.0);
    EXPECT_EQ(params[1].toInt(), 13);
    EXPECT_EQ(params[2].toInt(), 14);
}

TEST(SimulationConfiguration, TheEmptyConfigurationHasNoBoards)
{
    const SimArmConfig &empty = empty_simulation_configuration();
    EXPECT_TRUE(empty.empty());
    const QVariantList params = empty.get_simulator_params();
    // Absent boards are sent as nulls and not left out, so the list keeps three entries and the
    // compute id stays at index 2.
    ASSERT_EQ(params.size(), 3);
    EXPECT_TRUE(params[0].toList().isEmpty());
    EXPECT_TRUE(params[1].isNull());
    EXPECT_TRUE(params[2].isNull());
    // A list without joints or boards must still be accepted as valid settings.
    EXPECT_TRUE(SimulatorSettings::from_params(params));
}

} // namespace
