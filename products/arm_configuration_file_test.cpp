/*
 * Tests the configuration loader in two ways: against the file the build placed, whose entries are
 * compared with the product tables and the names listed here, and against small files written to a
 * temporary folder to provoke each kind of refusal. The loader's path is shared by the whole
 * process, so the fixture points it back at the built file before and after each test. Since the
 * loader reads the file at every call, a test can swap files midway and see the effect at once.
 */
#include "products/arm_configuration_file.h"
#include "products/product_class_lists.h"
#include "products/product_class_table.h"

#include "built_arm_configurations.h"
#include "HC_Core/hc_logging.h"
#include "log_capture.h"
#include "qt_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using Json = nlohmann::json;

// SetUp creates the Qt application before the path is chosen, and TearDown resets the path while
// dir_ still exists, so no later test is left with a path into a deleted folder.
class ArmConfigurationFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        use_built_arm_configurations();
    }
    void TearDown() override { use_built_arm_configurations(); }

    // Points the loader at a file holding `text`.
    void use_file_with(const QByteArray &text)
    {
        ASSERT_TRUE(dir_.isValid());
        const QString file_path = dir_.filePath("arm_configurations.json");
        QFile file(file_path);
        // Truncate matters because one test may write several texts to the same file, and a
        // shorter one must not keep the tail of a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes the text to disk before the loader opens the file by name.
        file.close();
        arm_configuration_file::set_path(file_path);
    }

    QTemporaryDir dir_;
};

// The URDF joint names of every arm in joint order: the model moves joint k from the k-th joint
// device, so a wrong or missing name leaves a joint frozen on screen.
const std::map<std::string_view, std::vector<std::string>> &expected_joint_names()
{
    static const std::map<std::string_view, std::vector<std::string>> names{
        {"ProductVelto5", {"velto_axis_a", "velto_axis_b", "velto_axis_c", "velto_axis_d", "velto_axis_e"}},
        {"ProductVelto5Probe", {"velto_axis_a", "velto_axis_b", "velto_axis_c", "velto_axis_d", "velto_axis_e"}},
        {"ProductVelto5InlineC", {"velto_axis_a", "velto_axis_b", "velto_axis_c", "velto_axis_d", "velto_axis_e"}},
        {"ProductVelto3", {"velto_axis_a", "velto_axis_b", "velto_axis_c"}},
        {"ProductVelto2RotatingGrabber", {"velto_axis_a", "velto_axis_b"}},
        {"ProductVelto290DegRotate", {"velto_axis_a", "velto_axis_b"}},
        {"ProductVeltoSingle90DegRotate", {"velto_axis_b"}},
        {"ProductVeltoSingleRotate", {"velto_axis_b"}},
        {"ProductVeltoGrabber", {"velto_axis_a"}},
        {"ProductMorvic7",
         {"morvic_axis_a", "morvic_axis_b", "morvic_axis_c", "morvic_axis_d", "morvic_axis_e", "morvic_axis_f",
          "morvic_axis_g"}},
        {"ProductMorvic5", {"morvic_axis_a", "morvic_axis_b", "morvic_axis_c", "morvic_axis_d", "morvic_axis_e"}},
        {"ProductMorvic3", {"morvic_axis_a", "morvic_axis_b", "morvic_axis_c"}},
        {"ProductMorvic2RotatingGrabber", {"morvic_axis_a", "morvic_axis_b"}},
        {"ProductMorvicSingleRotate", {"morvic_axis_e"}},
        {"ProductZezuzovI7",
         {"ee_base_joint", "0-14-1020-005_2_joint_0", "0-14-1020-005_3_joint_0", "0-14-1020-005_4_joint_0",
          "0-14-1020-005_5_joint_0", "0-14-1010-005_6", "0-14-1010-005_7"}},
        {"ProductZezuzovI5",
         {"ee_base_joint", "0-14-1020-005_2_joint_0", "0-14-1020-005_3_joint_0", "0-14-1020-005_4",
          "0-14-1010-005_5"}},
        {"ProductZezuzovI3", {"ee_base_joint", "0-14-1020-005_2_joint_0", "0-14-1020-005_3_joint_0"}},
        {"ProductZezuzovIRotatingGrabber", {"ee_base_joint", "0-14-1021-005_2"}},
        {"ProductHN2", {"hn_axis_a"}},
    };
    return names;
}

TEST_F(ArmConfigurationFileTest, EveryArmClassHasACompleteEntryWithOneModelJointPerJoint)
{
    const Json document = arm_configuration_file::load();
    // Equal counts, together with the successful lookup of each listed class below, show that the
    // file holds no additional entry.
    ASSERT_EQ(document.size(), ARM_CONFIGURATION_CLASSES.size()) << "only arm classes have entries";
    for (std::string_view class_name : ARM_CONFIGURATION_CLASSES) {
        SCOPED_TRACE(std::string(class_name));
        const Json entry = arm_configuration_file::entry_for(class_name);
        EXPECT_EQ(arm_configuration_file::entry_problem(entry), "");
        const auto names = arm_configuration_file::joint_names(entry);
        // at() throws for a class missing from the table above, so a newly listed arm class fails
        // here until its names are added.
        EXPECT_EQ(names, expected_joint_names().at(class_name));
        // The product builds its joint-name maps from these and refuses a count that differs
        // from its joints.
        EXPECT_EQ(names.size(), product_class_facts(class_name).joints.size());
    }
}

TEST_F(ArmConfigurationFileTest, LimitBarsMatchTheJointKind)
{
    // The jaw joints of the three lines are linear; every other joint turns.
    const std::map<std::string_view, size_t> linear_first_joint{
        {"ProductVelto5", 1}, {"ProductVelto5InlineC", 1}, {"ProductVelto3", 1},
        {"ProductVelto2RotatingGrabber", 1}, {"ProductVeltoGrabber", 1}, {"ProductMorvic7", 1},
        {"ProductMorvic5", 1}, {"ProductMorvic3", 1}, {"ProductMorvic2RotatingGrabber", 1},
        {"ProductZezuzovI7", 1}, {"ProductZezuzovI5", 1}, {"ProductZezuzovI3", 1},
        {"ProductZezuzovIRotatingGrabber", 1},
    };
    for (std::string_view class_name : ARM_CONFIGURATION_CLASSES) {
        SCOPED_TRACE(std::string(class_name));
        // The sections are copied out of the temporary entry in this one statement; a reference
        // would dangle once it ends.
        const Json bars = arm_configuration_file::entry_for(class_name)["joint_limit_visualisation"]["joints"];
        // Being in the map is what decides. ProductVelto3 is in it, so bar 0 must be linear and
        // bars 1 and 2 circular; ProductHN2 is not, so its bar must be circular.
        const size_t linear = linear_first_joint.contains(class_name) ? 1 : 0;
        for (size_t k = 0; k < bars.size(); ++k)
            EXPECT_EQ(bars[k].value("type", "circular"), k < linear ? "linear" : "circular") << "joint " << k;
    }
}

TEST_F(ArmConfigurationFileTest, TheTiltCameraNamesItsOwnModel)
{
    // The built-in arm table has no model for the camera; its entry must give one.
    const Json vis = arm_configuration_file::entry_for("ProductHN2")["visualisation"];
    // This has to stop the test on failure, because the next line looks the key up in a const
    // object, where it must exist.
    ASSERT_TRUE(vis.contains("urdf"));
    EXPECT_FALSE(vis["urdf"].get<std::string>().empty());
}

TEST_F(ArmConfigurationFileTest, AClassWithoutAnEntryIsRefusedWithAWarning)
{
    // The capture has to be in place before the lookup that logs.
    LogCapture log(getLogger("products.arm_configuration_file"));
    // A try block rather than EXPECT_THROW, so that the message of the exception can be compared
    // too.
    try {
        arm_configuration_file::entry_for("ProductNotAnArm");
        FAIL() << "no entry must throw";
    } catch (const ArmConfigNotFound &e) {
        EXPECT_STREQ(e.what(), "Arm config not found");
    }
    // Compared before the next lookup, which fails as well and logs a warning of its own.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Arm configuration not found for ProductNotAnArm"});
    // The light is a product but not an arm.
    EXPECT_THROW(arm_configuration_file::entry_for("ProductHL"), ArmConfigNotFound);
}

TEST_F(ArmConfigurationFileTest, AMissingOrBrokenFileRefusesEveryArm)
{
    // Nothing has been written to the folder yet, so opening this file fails and load takes its
    // unreadable-file branch.
    arm_configuration_file::set_path(dir_.filePath("no_such_file.json"));
    EXPECT_EQ(arm_configuration_file::load(), Json::object());
    EXPECT_THROW(arm_configuration_file::entry_for("ProductVelto5"), ArmConfigNotFound);

    // The first and last texts fail to parse, while the middle one is valid JSON but an array, so
    // both halves of the loader's check are exercised.
    for (const QByteArray &text : {QByteArray("{\"ProductVelto5\": "), QByteArray("[1, 2]"), QByteArray("")}) {
        SCOPED_TRACE(text.toStdString());
        use_file_with(text);
        EXPECT_EQ(arm_configuration_file::load(), Json::object());
        EXPECT_THROW(arm_configuration_file::entry_for("ProductVelto5"), ArmConfigNotFound);
    }
}

TEST_F(ArmConfigurationFileTest, AnIncompleteEntryIsRefused)
{
    // A small complete entry: two named joints and two bars, the second without a type to show
    // that the type may be left out.
    const Json good = Json::parse(R"({
        "visualisation": {"joints": [{"name": "a"}, {"name": "b"}]},
        "joint_limit_visualisation": {"joints": [{"type": "linear"}, {}]}
    })");
    // If the starting entry were refused already, every case below would pass without proving
    // anything.
    ASSERT_EQ(arm_configuration_file::entry_problem(good), "");

    struct Case {
        const char *what;
        Json entry;
    };
    std::vector<Case> cases;
    // Each case changes a fresh copy of the good entry, so the changes do not add up and each
    // refusal comes from one defect.
    auto broken = [&](const char *what, auto change) {
        Json e = good;
        change(e);
        cases.push_back({what, e});
    };
    broken("no visualisation", [](Json &e) { e.erase("visualisation"); });
    broken("no model joints", [](Json &e) { e["visualisation"]["joints"] = Json::array(); });
    broken("joint without a name", [](Json &e) { e["visualisation"]["joints"][1].erase("name"); });
    broken("urdf not a path", [](Json &e) { e["visualisation"]["urdf"] = 3; });
    broken("no limit section", [](Json &e) { e.erase("joint_limit_visualisation"); });
    // Leaves one bar for two named joints, so the entry passes the section checks and is refused
    // by the count comparison.
    broken("fewer limit bars than joints", [](Json &e) { e["joint_limit_visualisation"]["joints"].erase(1); });
    broken("unknown bar type", [](Json &e) { e["joint_limit_visualisation"]["joints"][0]["type"] = "round"; });
    broken("entry not an object", [](Json &e) { e = Json::array(); });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each defect is tried twice: directly on the value, then through a file and entry_for,
        // which must turn the reported problem into the exception.
        EXPECT_NE(arm_configuration_file::entry_problem(c.entry), "");
        Json document = Json::object();
        // Stored under the name looked up below, so the lookup finds an entry and the refusal
        // comes from its content, not from its absence.
        document["ProductVelto3"] = c.entry;
        use_file_with(QByteArray::fromStdString(document.dump()));
        EXPECT_THROW(arm_configuration_file::entry_for("ProductVelto3"), ArmConfigNotFound);
    }
}

} // namespace
