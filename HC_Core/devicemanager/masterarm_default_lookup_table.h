#pragma once
// The default master-arm mapping of each arm class: for a master arm of five or seven functions,
// the arm's device id driven by each of the eight master-arm channels (193..199 the joints as the
// master arm addresses them, 202 the jaw slot, 0 none) and each channel's position scale. The
// serial master arm's autoconfigure and its prompts read it.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MasterArmDefaultMapping {
    std::vector<int> external_device_ids;
    std::vector<double> position_scale;
};

// Product class name -> "5-function" / "7-function" -> mapping.
using MasterArmDefaultLookupTableType = std::map<std::string, std::map<std::string, MasterArmDefaultMapping>, std::less<>>;
const MasterArmDefaultLookupTableType &MasterArmDefaultLookupTable();

class MasterArmDefaultConfigurationLookUpTableHandler {
public:
    using Result = std::pair<std::optional<std::vector<int>>, std::optional<std::vector<double>>>;
    // Copies of the ids and scales for the class and the master arm's number of functions; both
    // nothing for a class or function count the table does not hold.
    static Result get_masterarm_mapping(std::string_view product_class_name, int num_functions);
};
