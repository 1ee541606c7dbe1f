// The arm and end-effector tables against the product configuration file, and the jaw linkages.
#include "visualisation/arms/arm_configurations.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/arms/jaw_linkages.h"

#include "built_arm_configurations.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

using namespace arm_tables;

namespace {

// About 0.8552, the same 49 degrees that gripper passes as its offset; the two must change
// together.
constexpr double GRIPPER_OFFSET_RAD = 49.0 * std::numbers::pi / 180.0;

struct LinkageCase {
    const char *what;
    double (*linkage)(double);
    double v;
    double expected;
    double tolerance;
};

// These dimensions repeat those of lambdas local to the function that builds the effector table,
// which cannot be called from here, so a changed dimension has to be changed in both places.
double gripper(double v) { return jaw_linkages::linkage_a(v, 36.37, 25.0, 33.0, 49.0); }
double fingers_v10(double v) { return jaw_linkages::linkage_b(v, 0.012, 0.02, 0.02, -0.5932534754870379, -0.024); }

TEST(JawLinkages, GiveTheDrawnAnglesAndTheirFallbacks)
{
    // The first row has c = 20 and a cosine of about 0.724, so the angle is about 0.5449 + 0.7608
    // - 0.8552, or 0.450. At v = 0.1 the cosine would be about 1.52, so the offset comes back
    // instead.
    const LinkageCase cases[] = {
        {"linkage A closes", gripper, 0.02, 0.4504, 1e-3},
        // Where the bars cannot close the offset is given as an angle, not as the number of degrees.
        {"linkage A cannot close", gripper, 0.1, GRIPPER_OFFSET_RAD, 1e-12},
        {"linkage B at its zero", fingers_v10, 0.001, 0.0, 1e-3},
        {"linkage B clamps short travel", fingers_v10, 0.0005, fingers_v10(0.001), 1e-12},
        {"linkage B cannot close", fingers_v10, 0.5, 0.7, 1e-12},
        {"cutter at rest", jaw_linkages::cutter_linkage, 0.0, 0.0, 1e-3},
        {"cutter closing", jaw_linkages::cutter_linkage, 0.01, -0.1275, 1e-3},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.linkage(c.v), c.expected, c.tolerance) << c.what;
}

TEST(JawLinkages, StayFiniteForAnyJawValue)
{
    // 0.0479 m brings the cutter's f to about zero, where a division by f would blow up, and the
    // next value lies just past that point. The non-finite ones are stopped by set_push_rod before
    // a linkage runs.
    const double specials[] = {0.0479, 0.04790000001, -0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto &[end_effector, entry] : EFFECTOR_TABLE()) {
        // Steps of 0.1 mm from -0.1 m to 0.1 m take the linkages built from bars into the range
        // where they cannot close.
        for (int i = -1000; i <= 1000; ++i) {
            const double v = i * 1e-4;
            EXPECT_TRUE(std::isfinite(entry.set_push_rod(v).second)) << entry.name.toStdString() << " at " << v;
        }
        for (double v : specials)
            EXPECT_TRUE(std::isfinite(entry.set_push_rod(v).second)) << entry.name.toStdString() << " at " << v;
        EXPECT_EQ(entry.set_push_rod(0.01).first, entry.driven_joint);
    }
}

TEST(EffectorTable, HoldsEveryEndEffectorButTheFingersWithoutModel)
{
    // Walking the enum's member list instead of the table makes an enum member that was added
    // without an entry fail here.
    for (const auto &member : EndEffectors_members) {
        const EffectorEntry *entry = effector_entry_for(member.value);
        if (member.value == EndEffectors::ZEZUZOVI_FINGERS) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr) << member.name;
        EXPECT_FALSE(entry->urdf.isEmpty()) << member.name;
        EXPECT_TRUE(entry->kind == ARROW::JAW || entry->kind == ARROW::PRISMATIC) << member.name;
    }
}

TEST(ArmTable, IndicatorsFaceHalfATurnFromTheGivenOrientation)
{
    // The turn is made on the first component alone: in these rows zero and above lose 180 and
    // negative values gain 180, so 90 gives -90 and -90 gives 90.
    struct Case {
        Vec3 given;
        Vec3 used;
    } const cases[] = {
        {{0, 0, 0}, {-180, 0, 0}}, {{90, 0, 0}, {-90, 0, 0}}, {{180, 0, 0}, {0, 0, 0}},
        {{-90, 0, 90}, {90, 0, 90}}, {{-180, 90, 0}, {0, 90, 0}},
    };
    for (const auto &c : cases) {
        JointRecord r;
        r.arrow_orientation = c.given;
        EXPECT_EQ(r.indicator_orientation(), c.used);
        JointRecord given;
        given.indicator_orientation_given = c.given;
        EXPECT_EQ(given.indicator_orientation(), c.used);
    }
    // An arm's own indicator orientation replaces its arrows' before the half turn.
    const auto &morvic5_b = arm_entry_for("ProductMorvic5").joint("morvic_axis_b");
    EXPECT_EQ(morvic5_b.indicator_orientation(), (Vec3{-180, 0, 0}));
    EXPECT_EQ(morvic5_b.indicator_position(), (Vec3{0, 0, 0}));
    const auto &velto_jaw = arm_entry_for("ProductVelto5").joint("velto_axis_a");
    EXPECT_EQ(velto_jaw.indicator_position(), (Vec3{-0.025, 0, 0}));
    EXPECT_EQ(velto_jaw.kind, ARROW::EFFECTOR);
}

TEST(ArmTable, CoversEveryArmOfTheConfigurationFileAndEveryJointItNames)
{
    std::ifstream in(built_arm_configurations().toStdString());
    ASSERT_TRUE(in.good());
    const auto config = nlohmann::json::parse(in);
    // The loop runs from the table to the file, so a row dropped from the table shows up only in
    // this count, which has to follow when an arm is added.
    EXPECT_EQ(ARM_TABLE().size(), 19u);
    for (const auto &[product, entry] : ARM_TABLE()) {
        // The json operator[] on a const object is undefined for an absent key, so this check has
        // to end the test before the lookups below.
        ASSERT_TRUE(config.contains(product.toStdString())) << product.toStdString();
        const auto &vis = config[product.toStdString()]["visualisation"];
        // Only the tilt camera's file is named by its configuration.
        EXPECT_EQ(entry.urdf.isEmpty(), vis.value("urdf", std::string()) != "") << product.toStdString();
        for (const auto &joint : vis["joints"]) {
            const auto name = QString::fromStdString(joint["name"].get<std::string>());
            EXPECT_NO_THROW(entry.joint(name)) << product.toStdString() << " " << name.toStdString();
        }
    }
    // Unlike effector_entry_for, which gives null, both of these lookups throw for a name they do
    // not know.
    EXPECT_THROW(arm_entry_for("ProductLight"), std::out_of_range);
    EXPECT_THROW(arm_entry_for("ProductVelto5").joint("no_such_joint"), std::out_of_range);
}

} // namespace
