/*
 * Turns a product into the name of its board's configuration file in three separate steps: product
 * to table, table and device id to candidate names, candidates to the one that is present. The
 * caller passes each result to the next step. A product, id or folder without a match gives an
 * empty result, not an error.
 */
#include "products/config_file_names.h"

#include "products/hs_product.h"
#include "products/product_type.h"

#include <algorithm>

namespace {

std::vector<std::string> axis_names(int axis)
{
    // Axis 1 gives 'A' and 3 gives 'C'; the range is checked by the callers, not here.
    const std::string letter(1, char('A' + axis - 1));
    const std::string number = std::to_string(axis);
    return {letter + ".json", "Axis" + letter + ".json", "Axis_" + letter + ".json", "x" + number + ".json"};
}

bool listed(const HSProduct &product, ProductClassList list)
{
    // Compares addresses, so the product must be the listed instance itself, not an equal copy.
    const std::vector<HSProduct *> instances = ProductType::get_instances_from_type({list});
    return std::find(instances.begin(), instances.end(), &product) != instances.end();
}

} // namespace

std::optional<ConfigFileTable> config_file_table(const HSProduct &product)
{
    if (listed(product, ProductType::HS1_ACTUATOR))
        return ConfigFileTable::FirstLine;
    if (listed(product, ProductType::HS2_ACTUATOR))
        return ConfigFileTable::SecondLine;
    if (listed(product, ProductType::CONTROL_PASSTHROUGH))
        return ConfigFileTable::MasterArm;
    return std::nullopt;
}

std::vector<std::string> config_file_names(ConfigFileTable table, int device_id)
{
    // 0x23 keeps 3 and gets the names of axis 3; 0x10 keeps 0 and gets none.
    const int low = device_id & 0x0F;
    switch (table) {
    case ConfigFileTable::FirstLine:
        if (low >= 1 && low <= 6)
            return axis_names(low);
        return {};
    case ConfigFileTable::SecondLine:
        if (low >= 1 && low <= 7)
            return axis_names(low);
        if (low == 13)
            return {"RU2708.json", "x13.json"};
        if (low == 14)
            return {"HS2Base.json", "x14.json"};
        return {};
    case ConfigFileTable::MasterArm:
        if (device_id == 192)
            return {"MA_0.json", "xC0.json"};
        if (device_id >= 193 && device_id <= 199) {
            // 193 gives 1, so 'A' and xC1; 199 gives 7, so 'G' and xC7.
            const int n = device_id - 192;
            return {"MA_" + std::string(1, char('A' + n - 1)) + ".json", "xC" + std::to_string(n) + ".json"};
        }
        if (device_id == 206)
            return {"MABase.json", "xCE.json"};
        return {};
    }
    return {};
}

std::optional<std::string> pick_config_file(const std::vector<std::string> &names, const std::vector<std::string> &files)
{
    // The outer loop goes over the names, so their order decides, not the order of the files.
    for (const std::string &name : names)
        if (std::find(files.begin(), files.end(), name) != files.end())
            return name;
    return std::nullopt;
}
