/*
 * Holds the fixed tables that tie board types to device ids, links, product classes and runners,
 * and looks up which board types a product takes. Each table is built inside its accessor on the
 * first call and handed out as a const reference, so callers share one copy and cannot change it.
 * The board type constants from the header join the tables: they are the keys of the id table and
 * the list items of the others. Only the product lookup computes anything, by following a
 * product's class lineage through the product table.
 */
#include "HC_Core/update/update_modules/update_defines.h"

#include "products/hs_product.h"

namespace update_defines {

const std::map<QString, QList<int>> &update_device_id_set()
{
    static const std::map<QString, QList<int>> set{
        {HS2_703_STR, {1, 2, 3, 4, 5, 6, 7}}, {HS2_711_STR, {12}}, {HS2_708_STR, {13}},
        {HS2_ZO2_STR, {14}}, {HS1_703_STR, {1, 2, 3, 4, 5, 6}}, {HC_703_STR, {194, 195, 196, 197, 198, 199}},
        {HC_705_BASE_STR, {206}}, {HC_705_END_STR, {192}},
    };
    return set;
}

const std::map<QString, QStringList> &connection_update_sets()
{
    static const std::map<QString, QStringList> sets{
        {QStringLiteral("serial"),
         {HS2_703_STR, HS2_711_STR, HS2_708_STR, HS1_703_STR, HC_705_BASE_STR, HC_703_STR, HC_705_END_STR}},
        {QStringLiteral("udp"), {HS2_703_STR, HS2_711_STR, HS2_708_STR, HS2_ZO2_STR}},
    };
    return sets;
}

const std::map<QString, QStringList> &product_update_sets()
{
    static const std::map<QString, QStringList> sets{
        {QStringLiteral("ProductMorvicArmKinematicsEngine"), {HS2_703_STR, HS2_711_STR, HS2_708_STR, HS2_ZO2_STR}},
        {QStringLiteral("ProductMorvicSingleRotate"), {HS2_703_STR}},
        {QStringLiteral("ProductMorvicArm"), {HS2_703_STR, HS2_711_STR, HS2_708_STR}},
        {QStringLiteral("ProductVeltoArm"), {HS1_703_STR}},
        {QStringLiteral("MasterArm"), {HC_705_BASE_STR, HC_703_STR, HC_705_END_STR}},
    };
    return sets;
}

const std::map<QString, QList<RunnerEntry>> &update_classes_set()
{
    // HS2_ZO2_STR has a runner under "udp" but none under "serial", in step with
    // connection_update_sets, where the serial link does not accept that type.
    static const std::map<QString, QList<RunnerEntry>> sets{
        {QStringLiteral("udp"),
         {{QStringLiteral("UpdateMorvicZO2Udp"), {HS2_ZO2_STR}},
          {QStringLiteral("UpdateMorvic708703Udp"), {HS2_708_STR, HS2_703_STR, HS2_711_STR}}}},
        {QStringLiteral("serial"),
         {{QStringLiteral("UpdateMorvic708703Serial"), {HS2_708_STR, HS2_703_STR, HS2_711_STR}},
          {QStringLiteral("UpdateVelto703Serial"), {HS1_703_STR}},
          {QStringLiteral("UpdateMasterArm705Serial"), {HC_705_BASE_STR, HC_703_STR, HC_705_END_STR}}}},
    };
    return sets;
}

QStringList update_types_for(const HSProduct &product)
{
    const auto &sets = product_update_sets();
    // The walk stops at the first listed name, so the order of lineage() decides, and entries of
    // two listed classes are not merged.
    for (const ProductClass *c : product.product_class().lineage())
        if (const auto it = sets.find(c->name()); it != sets.end())
            return it->second;
    return {};
}

} // namespace update_defines
