#pragma once
// What a simulated bus holds: its joints and, optionally, a base comms board and a compute board,
// in the form the simulator instruction carries them.
#include <QVariantList>

#include <optional>
#include <vector>

struct SimulatedJointSpec {
    int device_id = 0;
    int device_type = 0; // DeviceType: ROTATE 0, LINEAR 1
    double initial_position = 0.0;
    double max_position = 0.0;
    double min_position = 0.0;
    double factory_max_position = 0.0;
    double factory_min_position = 0.0;
    double max_velocity = 1.0;
    double min_velocity = -1.0;

    bool operator==(const SimulatedJointSpec &) const = default;
};

struct SimulatorSettings {
    std::vector<SimulatedJointSpec> joints;
    std::optional<int> base_comms_device_id;
    std::optional<int> compute_device_id;

    bool operator==(const SimulatorSettings &) const = default;

    // [joints, base comms device id or null, compute device id or null]; both ids may be left
    // out. Each joint is a list (device id, device type, initial position, maximum position,
    // minimum position[, factory maximum, factory minimum[, maximum velocity, minimum velocity]]):
    // missing factory limits are the position limits, missing velocity limits (1.0, -1.0).
    // Nothing when a value is unusable (a device id outside 0..254, a number that is not finite,
    // a minimum above its maximum, two boards with one id).
    static std::optional<SimulatorSettings> from_params(const QVariantList &params);
    // The form from_params() reads.
    QVariantList to_params() const;
};
