#pragma once
// products/arm_configurations.json, installed beside the program: one entry per arm class, keyed
// by the class name, with the 3D model's `visualisation` section (its `joints` carry the URDF joint
// names in joint order) and the `joint_limit_visualisation` section (one limit-bar settings object
// per joint). Every arm reads its entry when it is constructed.
#include <nlohmann/json.hpp>

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An arm class without a usable entry: the arm is not created.
class ArmConfigNotFound : public std::invalid_argument {
public:
    ArmConfigNotFound() : std::invalid_argument("Arm config not found") {}
};

namespace arm_configuration_file {

// Where the file is read from: <program folder>/products/arm_configurations.json unless
// set_path chose another file (tests read the copy the build placed; see testing/).
QString path();
void set_path(const QString &file);
QString default_path();

// The whole file. A missing or undecodable file, or one that is not a JSON object, reads as an
// empty object (and is logged), so every arm then fails with "Arm config not found".
nlohmann::json load();

// The entry of `class_name`. Without one (or when the entry lacks a section an arm needs) it logs
// the warning "Arm configuration not found for <class_name>" and throws ArmConfigNotFound.
nlohmann::json entry_for(std::string_view class_name);

// The URDF joint names of an entry's visualisation section, in joint order.
std::vector<std::string> joint_names(const nlohmann::json &entry);

// What an entry must hold for an arm to be built from it; empty when it is complete, else the
// first thing missing (for the warning and for tests).
std::string entry_problem(const nlohmann::json &entry);

} // namespace arm_configuration_file
