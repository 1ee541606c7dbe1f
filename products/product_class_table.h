#pragma once
// The facts of every product class of the three arm lines, the tilt camera and the light, kept as
// one table so that the product classes, the setup panel, the device manager, the firmware
// writers and simulator mode all read the same names, codes, ids and boards. The product classes
// take their class values from here; nothing else spells them out again.
#include "HC_Core/devicemanager/end_effectors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The board classes a product is built from (products/devices).
enum class BoardClass {
    HV703,
    HV703Base,
    HV703KinematicsBase,
    HM703,
    HM708,
    VOZO2,
    HN701A,
    HN701B,
    AdvancedJoint,
    BaseCommsDevice,
};
std::string_view board_class_name(BoardClass board);
// Boards that drive a joint (and so belong to the product's joints_list when the product lists
// them among its joints); base communication, compute and the camera's second board do not.
bool board_is_joint(BoardClass board);

struct ProductClassFacts {
    std::string_view class_name;
    bool concrete = false;

    // Class values; empty where the class takes its parent's (the class tree itself, and so the
    // inheritance of these values, is the product class registry's: products/product_class.h).
    std::string_view display_name;
    std::string_view product_code;
    std::string_view line_name;
    std::string_view bootloader_parity;
    // The name a new product of the class starts with.
    std::string_view default_name;

    // Used when no ids are given; the boards take them in this order. A list longer than the
    // boards keeps its extra ids in device_ids only.
    std::vector<int> default_ids;
    // The boards the product is built from; they take the default ids in this order.
    std::vector<BoardClass> boards;
    // Indexes into boards of the product's device_list (the boards that take ids, connections
    // and watchdogs), in id-assignment order.
    std::vector<int> device_list;
    // Indexes into boards of the product's joints_list (joint 0 is the jaw or end-effector joint).
    std::vector<int> joints;
    std::optional<EndEffectors> end_effector;
    // Indexes into joints that may still be driven directly while a Cartesian mode runs.
    std::vector<int> km_direct_joints;
    // Name of the simulated-board set; empty when the product has no simulation.
    std::string_view simulation_config;
    // The ids the product always uses, whatever it is given (the tilt camera's boards).
    bool fixed_ids = false;
    // The inspection arm shows the probe variant of the 3D model.
    bool probe_model = false;
    // Whether creating the product makes it the selected product.
    bool selects_itself = false;
};

// Every line class and concrete class, lines first, then the concrete classes in the order of
// the setup panel.
const std::vector<ProductClassFacts> &product_class_table();
// The facts of a class, or nullptr when the table has no such class.
const ProductClassFacts *find_product_class_facts(std::string_view class_name);
// The facts of a class the program itself names; a name missing from the table is a programming
// error and throws std::out_of_range.
const ProductClassFacts &product_class_facts(std::string_view class_name);
