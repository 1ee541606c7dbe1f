// Which file of a folder belongs to which board, per product line.
#include "products/config_file_names.h"

#include "product_class_test_fixture.h"
#include "products/master_arm/master_arm.h"

#include <gtest/gtest.h>

using Names = std::vector<std::string>;

// Runs the tables at the ends of their ranges and just outside them: 7 is an axis in the second
// line but not in the first, and 13 is a named board in the second line only.
TEST(ConfigFileNames, EachLineNamesItsBoardsInOrderOfPreference)
{
    const struct {
        ConfigFileTable table;
        int id;
        Names names;
    } cases[] = {
        {ConfigFileTable::FirstLine, 1, {"A.json", "AxisA.json", "Axis_A.json", "x1.json"}},
        {ConfigFileTable::FirstLine, 6, {"F.json", "AxisF.json", "Axis_F.json", "x6.json"}},
        {ConfigFileTable::FirstLine, 7, {}},
        {ConfigFileTable::FirstLine, 13, {}},
        {ConfigFileTable::SecondLine, 3, {"C.json", "AxisC.json", "Axis_C.json", "x3.json"}},
        {ConfigFileTable::SecondLine, 7, {"G.json", "AxisG.json", "Axis_G.json", "x7.json"}},
        // The arm tables look at the lowest four bits only.
        {ConfigFileTable::SecondLine, 0x23, {"C.json", "AxisC.json", "Axis_C.json", "x3.json"}},
        {ConfigFileTable::SecondLine, 13, {"RU2708.json", "x13.json"}},
        {ConfigFileTable::SecondLine, 14, {"HS2Base.json", "x14.json"}},
        {ConfigFileTable::SecondLine, 8, {}},
        {ConfigFileTable::MasterArm, 192, {"MA_0.json", "xC0.json"}},
        {ConfigFileTable::MasterArm, 193, {"MA_A.json", "xC1.json"}},
        {ConfigFileTable::MasterArm, 194, {"MA_B.json", "xC2.json"}},
        {ConfigFileTable::MasterArm, 199, {"MA_G.json", "xC7.json"}},
        {ConfigFileTable::MasterArm, 206, {"MABase.json", "xCE.json"}},
        // The master-arm table looks at the whole id.
        {ConfigFileTable::MasterArm, 2, {}},
        {ConfigFileTable::MasterArm, 200, {}},
    };
    for (const auto &c : cases) {
        // Adds the id to a failure report, as one expectation serves every row.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(config_file_names(c.table, c.id), c.names);
    }
    // The picking is tested with names taken from the table, here those of axis 3.
    const Names joint3 = config_file_names(ConfigFileTable::SecondLine, 3);
    // x3.json comes first in the folder list, but Axis_C.json stands before it among the names and
    // wins.
    EXPECT_EQ(pick_config_file(joint3, {"x3.json", "Axis_C.json", "B.json"}), "Axis_C.json");
    EXPECT_EQ(pick_config_file(joint3, {"x3.json"}), "x3.json");
    // Names are compared with their case, so c.json is not C.json.
    EXPECT_EQ(pick_config_file(joint3, {"c.json", "B.json"}), std::nullopt);
}

class ConfigFileTableTest : public ProductClassTest {};

// Each class is made by name through the fixture and its table looked up; ProductHN2 stands for a
// product outside the three lists.
TEST_F(ConfigFileTableTest, TheProductsLineChoosesTheTable)
{
    const struct {
        const char *class_name;
        std::optional<ConfigFileTable> table;
    } cases[] = {
        {"ProductVelto5", ConfigFileTable::FirstLine},
        {"ProductVeltoGrabber", ConfigFileTable::FirstLine},
        {"ProductMorvic3", ConfigFileTable::SecondLine},
        {"ProductZezuzovI7", ConfigFileTable::SecondLine},
        {"MasterArm", ConfigFileTable::MasterArm},
        {"ProductHN2", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.class_name);
        HSProduct *made = nullptr;
        // ASSERT stops the test when a class cannot be made; going on would dereference the null
        // pointer below.
        ASSERT_NO_THROW(made = &make<HSProduct>(c.class_name, nullptr));
        EXPECT_EQ(config_file_table(*made), c.table);
    }
}
