/*
 * Builds the default mapping table once and answers lookups from it. build() fills a map keyed by
 * class and then by function count; the first call of MasterArmDefaultLookupTable() runs it and
 * later calls share the result. get_masterarm_mapping() turns the number of functions into the
 * inner key and hands back copies, so callers can edit them without touching the table.
 */
#include "HC_Core/devicemanager/masterarm_default_lookup_table.h"

namespace {

using Ids = std::vector<int>;
using Scales = std::vector<double>;

MasterArmDefaultLookupTableType build()
{
    MasterArmDefaultLookupTableType t;
    // Stores one mapping under both function counts. The first assignment copies and the second
    // moves; moving first would leave nothing to copy for the other key.
    const auto both = [&](const std::string &cls, Ids ids, Scales scales) {
        t[cls]["7-function"] = {ids, scales};
        t[cls]["5-function"] = {std::move(ids), std::move(scales)};
    };
    const auto set = [&](const std::string &cls, const char *functions, Ids ids, Scales scales) {
        t[cls][functions] = {std::move(ids), std::move(scales)};
    };
    // Sign patterns that recur in the table.
    const Scales first_three_up = {1, 1, 1, -1, -1, -1, -1, -1};
    const Scales all_up = {1, 1, 1, 1, 1, 1, 1, 1};
    // The position in the list is the channel: here channel 1 drives 193, channel 5 drives 197,
    // channel 7 drives 202, and channels 0 and 6 drive nothing.
    const Ids five_jaw = {0, 193, 194, 195, 196, 197, 0, 202};
    const Ids seven_split = {0, 193, 194, 0, 0, 195, 196, 197};
    const Ids grabber = {0, 193, 194, 0, 0, 0, 0, 202};
    const Ids seven_joints = {0, 193, 194, 195, 196, 197, 198, 199};

    set("ProductVelto5", "7-function", seven_split, first_three_up);
    set("ProductVelto5", "5-function", five_jaw, {1, 1, 1, -1, -1, -1, 1, 1});
    set("ProductVelto5Probe", "7-function", {0, 0, 0, 193, 194, 195, 196, 197}, {1, 1, 1, -1, 1, -1, -1, -1});
    set("ProductVelto5Probe", "5-function", five_jaw, {1, 1, 1, -1, -1, -1, 1, 1});
    set("ProductVelto5InlineC", "7-function", seven_split, first_three_up);
    set("ProductVelto5InlineC", "5-function", five_jaw, {1, 1, 1, -1, 1, -1, 1, 1});
    set("ProductVelto3", "7-function", {0, 193, 194, 0, 0, 0, 0, 195}, {1, 1, 1, 1, 1, 1, 1, -1});
    set("ProductVelto3", "5-function", {0, 193, 194, 0, 0, 195, 0, 202}, {1, 1, 1, 1, 1, -1, 1, 1});
    both("ProductVelto2RotatingGrabber", grabber, first_three_up);
    both("ProductVeltoSingleRotate", grabber, all_up);
    set("ProductMorvic7", "7-function", seven_joints, {1, 1, 1, -1, 1, -1, 1, 1});
    set("ProductMorvic7", "5-function", seven_joints, {1, 1, 1, -1, 1, 1, 1, 1});
    set("ProductMorvic5", "7-function", seven_split, {1, 1, 1, 1, 1, -1, 1, 1});
    set("ProductMorvic5", "5-function", five_jaw, {1, 1, 1, -1, 1, 1, 1, 1});
    both("ProductMorvic2RotatingGrabber", grabber, first_three_up);
    set("ProductMorvicSingleRotate", "7-function", seven_split, {1, 1, -1, 1, 1, 1, -1, -1});
    set("ProductMorvicSingleRotate", "5-function", five_jaw, {1, 1, 1, 1, 1, -1, 1, 1});
    for (const char *cls : {"ProductZezuzovI7", "ProductZezuzovI5", "ProductZezuzovI3", "ProductZezuzovIRotatingGrabber"})
        both(cls, seven_joints, all_up);
    return t;
}

} // namespace

const MasterArmDefaultLookupTableType &MasterArmDefaultLookupTable()
{
    static const MasterArmDefaultLookupTableType table = build();
    return table;
}

MasterArmDefaultConfigurationLookUpTableHandler::Result
MasterArmDefaultConfigurationLookUpTableHandler::get_masterarm_mapping(std::string_view product_class_name,
                                                                       int num_functions)
{
    // Other counts must stop here, because the key choice below treats everything except 5 as 7: a
    // count of 6 would otherwise get the 7-function mapping.
    if (num_functions != 5 && num_functions != 7)
        return {};
    const auto &table = MasterArmDefaultLookupTable();
    // The map's std::less<> comparator lets a string_view be looked up without building a
    // std::string.
    const auto cls = table.find(product_class_name);
    if (cls == table.end())
        return {};
    const auto entry = cls->second.find(num_functions == 5 ? "5-function" : "7-function");
    if (entry == cls->second.end())
        return {};
    return {entry->second.external_device_ids, entry->second.position_scale};
}
