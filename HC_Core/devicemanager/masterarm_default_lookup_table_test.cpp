// The default master-arm mapping per arm class and number of functions.
#include "HC_Core/devicemanager/masterarm_default_lookup_table.h"

#include <gtest/gtest.h>

namespace {

using Handler = MasterArmDefaultConfigurationLookUpTableHandler;

// Checks the default mappings both through the lookup and on the table itself. Sampled entries are
// compared value by value, the whole table is checked for shape, unknown keys must give nothing,
// and edits to a result must not show in a later lookup. The table is one static object shared by
// these tests.
TEST(MasterArmDefaultLookupTable, GivesTheEntryOfClassAndFunctions)
{
    struct Case {
        const char *cls;
        int functions;
        std::vector<int> ids;
        std::vector<double> scales;
    } cases[] = {
        {"ProductVelto3", 5, {0, 193, 194, 0, 0, 195, 0, 202}, {1, 1, 1, 1, 1, -1, 1, 1}},
        {"ProductVelto3", 7, {0, 193, 194, 0, 0, 0, 0, 195}, {1, 1, 1, 1, 1, 1, 1, -1}},
        {"ProductVelto5Probe", 7, {0, 0, 0, 193, 194, 195, 196, 197}, {1, 1, 1, -1, 1, -1, -1, -1}},
        {"ProductVelto5InlineC", 5, {0, 193, 194, 195, 196, 197, 0, 202}, {1, 1, 1, -1, 1, -1, 1, 1}},
        {"ProductMorvicSingleRotate", 7, {0, 193, 194, 0, 0, 195, 196, 197}, {1, 1, -1, 1, 1, 1, -1, -1}},
        {"ProductMorvic7", 5, {0, 193, 194, 195, 196, 197, 198, 199}, {1, 1, 1, -1, 1, 1, 1, 1}},
        {"ProductVeltoSingleRotate", 7, {0, 193, 194, 0, 0, 0, 0, 202}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"ProductMorvic2RotatingGrabber", 5, {0, 193, 194, 0, 0, 0, 0, 202}, {1, 1, 1, -1, -1, -1, -1, -1}},
        {"ProductZezuzovIRotatingGrabber", 5, {0, 193, 194, 195, 196, 197, 198, 199}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        const auto [ids, scales] = Handler::get_masterarm_mapping(c.cls, c.functions);
        ASSERT_TRUE(ids && scales) << c.cls << " " << c.functions;
        EXPECT_EQ(*ids, c.ids) << c.cls << " " << c.functions;
        EXPECT_EQ(*scales, c.scales) << c.cls << " " << c.functions;
    }
}

// Walks the whole table, so a row typed with a missing slot is caught even when its class is not
// among the sampled ones.
TEST(MasterArmDefaultLookupTable, EveryEntryHasEightSlotsAndBothFunctionCounts)
{
    // Adding or dropping a class means changing this count.
    EXPECT_EQ(MasterArmDefaultLookupTable().size(), 14u);
    for (const auto &[cls, by_functions] : MasterArmDefaultLookupTable()) {
        EXPECT_EQ(by_functions.size(), 2u) << cls;
        for (const auto &[functions, mapping] : by_functions) {
            EXPECT_EQ(mapping.external_device_ids.size(), 8u) << cls << functions;
            EXPECT_EQ(mapping.position_scale.size(), 8u) << cls << functions;
            // Channel 0 drives no device in any mapping.
            EXPECT_EQ(mapping.external_device_ids[0], 0) << cls << functions;
        }
    }
}

// Covers an unknown class with a valid count, an empty class name, and a known class with the
// counts 6 and 0. Both halves of the result must be empty together.
TEST(MasterArmDefaultLookupTable, UnknownClassOrFunctionCountGivesNothing)
{
    for (const auto &[cls, functions] : std::vector<std::pair<std::string, int>>{
             {"ProductLight", 7}, {"", 5}, {"ProductVelto3", 6}, {"ProductVelto3", 0}}) {
        const auto [ids, scales] = Handler::get_masterarm_mapping(cls, functions);
        EXPECT_FALSE(ids) << cls << functions;
        EXPECT_FALSE(scales) << cls << functions;
    }
}

TEST(MasterArmDefaultLookupTable, ResultsAreCopies)
{
    auto [ids, scales] = Handler::get_masterarm_mapping("ProductMorvic5", 5);
    (*ids)[1] = 7;
    (*scales)[1] = 9.0;
    // The second lookup must still show the table's own 193 and 1.0, not the 7 and 9.0 written
    // into the first result.
    const auto [again, again_scales] = Handler::get_masterarm_mapping("ProductMorvic5", 5);
    EXPECT_EQ((*again)[1], 193);
    EXPECT_EQ((*again_scales)[1], 1.0);
}

} // namespace
