#include "products/product_class_lists.h"
#include "products/product_class_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

TEST(ProductClassTable, EveryNamedClassIsInTheTableOnce)
{
    std::set<std::string_view> seen;
    for (const ProductClassFacts &f : product_class_table())
        EXPECT_TRUE(seen.insert(f.class_name).second) << f.class_name << " twice";
    for (ProductClassList list : {ProductClassList(ALL_ARMS), ProductClassList(PRODUCT_LINES),
                                  ProductClassList(FACTORY_ONLY_PRODUCT), ProductClassList(ARM_CONFIGURATION_CLASSES)})
        for (std::string_view name : list)
            EXPECT_TRUE(seen.contains(name)) << name;
    EXPECT_EQ(find_product_class_facts("MasterArm"), nullptr);
    EXPECT_THROW(product_class_facts("ProductNope"), std::out_of_range);
}

TEST(ProductClassTable, ConcreteClassesAreConsistent)
{
    for (const ProductClassFacts &f : product_class_table()) {
        if (!f.concrete)
            continue;
        SCOPED_TRACE(std::string(f.class_name));
        // Every board takes a default id, in order; a longer id list is allowed (the five-function
        // first-line arms carry a sixth id).
        EXPECT_GE(f.default_ids.size(), f.boards.size());
        for (int i : f.device_list)
            EXPECT_LT(static_cast<size_t>(i), f.boards.size());
        for (int j : f.joints)
            EXPECT_TRUE(board_is_joint(f.boards.at(static_cast<size_t>(j))));
        for (int k : f.km_direct_joints)
            EXPECT_LT(static_cast<size_t>(k), f.joints.size());
        EXPECT_FALSE(f.display_name.empty());
        EXPECT_FALSE(f.product_code.empty());
        EXPECT_FALSE(f.line_name.empty());
        EXPECT_FALSE(f.default_name.empty());
    }
}

TEST(ProductClassTable, EverySimulationMatchesItsProduct)
{
    // A product's simulation must be its own: two products sharing one means one of them is
    // simulated with boards it does not have (or without boards it has).
    std::set<std::string_view> configs;
    for (const ProductClassFacts &f : product_class_table()) {
        if (!f.concrete || f.simulation_config.empty())
            continue;
        EXPECT_TRUE(configs.insert(f.simulation_config).second) << f.class_name << " shares " << f.simulation_config;
    }
    EXPECT_EQ(product_class_facts("ProductHN2").simulation_config, "");
    EXPECT_EQ(product_class_facts("ProductHL").simulation_config, "");
}

} // namespace
