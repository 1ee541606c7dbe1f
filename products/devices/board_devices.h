#pragma once
// The board classes of the product lines, each a Device with the capabilities it has:
//   first line:  HV703 (joint), HV703Base (joint with mounting pose and preset names),
//                HV703KinematicsBase (the kinematics base, also with obstacles);
//   second line: HM703 (an AdvancedJoint with mode settings), HM708 (the base board);
//   on-arm compute board VOZO2; tilt camera HN701A (tilt) and HN701B.
// Each board decides in clear_parameters() what a restart makes stale: a first-line joint keeps
// its joint values and limits, a second-line joint clears them.
#include "products/devices/base_devices.h"

#include <QByteArray>

// --- First line ---------------------------------------------------------------------------------

class HV703 : public Device {
public:
    static constexpr int DH_SET_COUNT = 8;
    // Element indexes within the parameter lists.
    static constexpr std::size_t BETA = 3;
    static constexpr std::size_t DH_D = 0;
    static constexpr std::size_t DH_A = 1;
    static constexpr std::size_t SELF_COLLISION_RADIUS = 4;

    explicit HV703(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    Joint &joint;
    PosPresetDevice &presets;
    ClimateDevice &climate;

    Observable<FloatValues> position_parameters;
    // dh_parameters_0 .. _7: d, a, alpha, theta offset, theta min, theta max.
    std::array<Observable<FloatValues>, DH_SET_COUNT> dh_parameters;
    Observable<FloatValues> km_float_parameters;

    QCoro::Task<std::optional<FloatValues>> get_position_parameters();
    QCoro::Task<bool> set_position_parameters(FloatValues values);
    // Reads the list first when unknown; false when that fails.
    QCoro::Task<bool> set_position_parameters_beta(double beta);
    // A bad index is logged and gives none / false.
    QCoro::Task<std::optional<FloatValues>> get_dh_parameters(int index);
    // Failure stores none and re-reads.
    QCoro::Task<bool> set_dh_parameters(int index, FloatValues values);
    QCoro::Task<bool> set_dh_parameters_d(int index, double d);
    QCoro::Task<bool> set_dh_parameters_a(int index, double a);
    QCoro::Task<std::optional<FloatValues>> get_km_float_parameters();
    // Failure stores none and re-reads.
    QCoro::Task<bool> set_km_float_parameters(FloatValues values);
    QCoro::Task<bool> set_km_float_parameters_radius(double radius);

    // Position parameters and presets; joint values, limits, climate, DH and KM parameters stay.
    void clear_parameters() override;

private:
    QCoro::Task<bool> set_dh_element(int index, std::size_t element, double v);
    // Replaces one element of a list value (read first when unknown) and writes it back.
    QCoro::Task<bool> set_element(Observable<FloatValues> &value, std::size_t element, double v,
                                  std::function<QCoro::Task<std::optional<FloatValues>>()> read,
                                  std::function<QCoro::Task<bool>(FloatValues)> write);
};

class HV703Base : public HV703 {
public:
    explicit HV703Base(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    MountingBase &mounting;
    PosPresetNameDevice &preset_names;

    // As HV703, plus the mounting pose and preset names.
    void clear_parameters() override;
};

class HV703KinematicsBase : public HV703Base {
public:
    explicit HV703KinematicsBase(PacketConnection *connection = nullptr, int device_id = 0,
                                 QObject *parent = nullptr);

    ObstacleBase &obstacles;

    // As HV703Base, plus every box and cylinder.
    void clear_parameters() override;
};

// --- Second line --------------------------------------------------------------------------------

class HM703 : public AdvancedJoint {
public:
    static constexpr int MODE_SETTINGS_ATTEMPTS = 6;

    explicit HM703(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    // Current hold and compliance: what the board returned on success, none otherwise.
    QCoro::Task<std::optional<IntValues>> send_mode_settings(int current_hold, int compliance);
    QCoro::Task<std::optional<IntValues>> get_mode_settings();
};

class HM708 : public BaseCommsDevice {
public:
    using BaseCommsDevice::BaseCommsDevice;
};

// --- On-arm compute board -----------------------------------------------------------------------

class VOZO2 : public Device {
public:
    static constexpr int MESH_COUNT = 4;
    static constexpr int UID_BYTES = 4;

    explicit VOZO2(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    ObstacleBase &obstacles;
    PosPresetDevice &presets;
    MountingBase &mounting;

    // Element 1: 0 when obstacles are given in the global frame, 1 in the arm's frame.
    Observable<IntValues> manipulator_system_config;
    // mesh_obstacle_00 .. _03: mesh type, position xyz in mm, rotation vector xyz, scale xyz.
    std::array<Observable<FloatValues>, MESH_COUNT> mesh_obstacles;
    // mesh_obstacle_uid_00 .. _03: four bytes each.
    std::array<Observable<QByteArray>, MESH_COUNT> mesh_obstacle_uids;

    QCoro::Task<bool> get_manipulator_system_config(double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    // True when confirmed (the board's data stored), false when the board returned something else
    // (stored), none when nothing came back (value left) or the index is bad.
    QCoro::Task<std::optional<bool>> set_mesh_obstacle(int index, double mesh_type, std::array<double, 3> position,
                                                       std::array<double, 3> rotation, std::array<double, 3> scale);
    QCoro::Task<std::optional<FloatValues>> get_mesh_obstacle(int index);
    QCoro::Task<> get_all_mesh_obstacles();
    // The uid must be exactly 4 bytes (std::invalid_argument otherwise).
    QCoro::Task<bool> set_mesh_uid(int index, QByteArray uid);
    QCoro::Task<std::optional<QByteArray>> get_mesh_obstacle_uid(int index);
    QCoro::Task<> get_all_mesh_uids();

    // Mounting pose, presets, boxes and cylinders; system config and meshes stay.
    void clear_parameters() override;
};

// --- Tilt camera --------------------------------------------------------------------------------

class HN701A : public Device {
public:
    explicit HN701A(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    Joint &joint;
    MountingBase &mounting;
    PosPresetDevice &presets;
    PosPresetNameDevice &preset_names;

    // Presets, mounting pose and preset names; joint values stay.
    void clear_parameters() override;
};

class HN701B : public Device {
public:
    explicit HN701B(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);
};
