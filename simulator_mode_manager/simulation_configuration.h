#pragma once
// What the simulated boards of each arm class look like: one SimJointConfig per joint (kinds of
// joints carry the defaults of their hardware), and per arm class a SimArmConfig with its joints
// and its optional base comms and compute boards. Every product class names its configuration;
// switching an arm to simulation hands that configuration to the connection server.
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/enums/device_type.h"

#include <QString>
#include <QVariantList>

#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

// Positions in radians (millimetres for linear joints), velocities per second. A rotate joint
// whose maximum and minimum positions are both 0 turns without end.
struct SimJointConfig {
    int device_id = 0;
    DeviceType device_type = DeviceType::ROTATE;
    double max_pos = 0.0;
    double max_pos_factory = 0.0;
    double min_pos = 0.0;
    double min_pos_factory = 0.0;
    double initial_pos = 0.0;
    double max_vel = 1.0;
    double max_vel_factory = 1.0;
    double min_vel = -1.0;

    bool operator==(const SimJointConfig &) const = default;

    // The same joint starting elsewhere (radians, or millimetres).
    SimJointConfig starting_at(double position) const;
    // The joint as the simulator instruction carries it.
    SimulatedJointSpec to_joint_spec() const;
};

// The kinds of joint. Constructing one with a device id replaces its default id.
struct VeltoLinearJoint : SimJointConfig {
    explicit VeltoLinearJoint(int device_id = 1);
};
struct VeltoWristJoint : SimJointConfig {
    explicit VeltoWristJoint(int device_id = 2);
};
struct VeltoBendJoint : SimJointConfig {
    explicit VeltoBendJoint(int device_id = 3);
};
struct VeltoRotateHighTorqueJoint : SimJointConfig {
    explicit VeltoRotateHighTorqueJoint(int device_id = 5);
};
struct MorvicLinearJoint : SimJointConfig {
    explicit MorvicLinearJoint(int device_id = 1);
};
struct MorvicElbowJoint : SimJointConfig {
    explicit MorvicElbowJoint(int device_id = 3);
};
struct MorvicContinuousRotateJoint : SimJointConfig {
    explicit MorvicContinuousRotateJoint(int device_id = 4);
};
// The third line's joints have no default id.
struct ZezuzovILinearJoint : SimJointConfig {
    explicit ZezuzovILinearJoint(int device_id);
};
struct ZezuzovIRotateJoint : SimJointConfig {
    explicit ZezuzovIRotateJoint(int device_id);
};

inline constexpr double degrees_to_radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

struct SimArmConfig {
    // The configuration's name, as product classes name it ("" for the empty configuration).
    QString name;
    std::vector<SimJointConfig> joints;
    std::optional<int> base_comms_device_id;
    std::optional<int> base_compute_device_id;

    bool operator==(const SimArmConfig &) const = default;
    bool empty() const { return joints.empty() && !base_comms_device_id && !base_compute_device_id; }

    // What the connection server builds the simulated boards from.
    SimulatorSettings to_settings() const;
    // [joint list, base comms id or null, compute id or null]: each joint as (device id, device
    // type, initial position, max position, min position, factory max position, factory min
    // position, max velocity, min velocity), in the configuration's order.
    QVariantList get_simulator_params() const;
};

// Every configuration an arm class may name, in a stable order.
const std::vector<SimArmConfig> &all_simulation_configurations();
// The configuration of that name; null when there is none.
const SimArmConfig *find_simulation_configuration(std::string_view name);
// The same for class tables, where an unknown name is a mistake: throws std::out_of_range.
const SimArmConfig &simulation_configuration(std::string_view name);
// The configuration of an arm class that names none: no joints, no boards (nothing answers).
const SimArmConfig &empty_simulation_configuration();
