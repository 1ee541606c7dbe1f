#pragma once
// The capabilities boards are made of: driving a joint, position presets and their names, an
// end-effector offset, climate readings, the mounting pose, kinematic obstacles; and the two
// composite boards used directly by the third line (AdvancedJoint, BaseCommsDevice).
//
// A capability owns its cached values (none until the board answered), registers them by name in
// its device's tables (getters for persistent requests, packets for heartbeat binding) and clears
// them when its board's clear_parameters() asks. Slot values (presets, obstacles, sockets ...) are
// arrays of values, one per slot, each registered under its own name; every slot operation checks
// its index first, so a bad index never reaches a neighbouring packet.
//
// Conventions: a getter stores the reply (none when the board did not answer or answered too
// little) and returns what it stored; a setter returns true once the board confirmed the value
// and then stores what was written, otherwise it leaves no value (or the board's own value, or
// re-reads) so a panel never shows a value the board did not confirm.
#include "products/device.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using FloatValues = std::vector<double>;
using IntValues = std::vector<int>;

// The first value of a reply, or none for no (or an empty) reply.
std::optional<double> first_value(const std::optional<PacketValue> &reply);
// The first n values of a reply, or none when it has fewer.
std::optional<FloatValues> first_values(const std::optional<PacketValue> &reply, std::size_t n);
// The whole reply as numbers / whole numbers, or none.
std::optional<FloatValues> float_values(const std::optional<PacketValue> &reply);
std::optional<IntValues> int_values(const std::optional<PacketValue> &reply);

// The first value as a whole number, or none.
std::optional<int> whole_first(const std::optional<PacketValue> &reply);
// Stores the first n values of the reply in the slot, or none when the reply has fewer.
void store_slot(Observable<FloatValues> &slot, const std::optional<PacketValue> &reply, std::size_t n);
// Values for a float / integer packet.
PacketValue float_packet(const FloatValues &values);
PacketValue int_packet(const IntValues &values);

// Getters go into the device's tables through this, so the tables hold no coroutine lambda whose
// captures would have to outlive the call.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await task;
}

// Exchanges that resume only into a live device: when the device is destroyed while the board is
// being asked (its product went away), they give no value / false and touch nothing of it.
//
// Requests the packet and stores convert(reply) into value.
template <typename T, typename Convert>
QCoro::Task<std::optional<T>> fetch(Device &device, int packet_id, Observable<T> &value, Convert convert,
                                    double timeout = Device::DEFAULT_TIMEOUT, int attempts = Device::DEFAULT_ATTEMPTS)
{
    const QPointer<Device> alive(&device);
    const auto reply = co_await device.request(packet_id, timeout, attempts);
    if (!alive)
        co_return std::nullopt;
    value = convert(reply);
    co_return value.get();
}

// A slot index check for operations whose bad index is only logged: warns "<what><index>" and
// gives false when the index is outside 0..count-1.
bool slot_index_ok(int index, int count, const std::string &what);

// Reads slot `index` of `slot_array` (packet first_packet + index); a bad index is logged with `what`
// and gives none without asking the board.
template <typename T, std::size_t N, typename Convert>
QCoro::Task<std::optional<T>> fetch_slot(Device &device, int index, std::array<Observable<T>, N> &slot_array,
                                         int first_packet, std::string what, Convert convert)
{
    if (!slot_index_ok(index, int(N), what))
        co_return std::nullopt;
    auto read = co_await fetch(device, first_packet + index, slot_array[size_t(index)], convert);
    co_return read;
}

// Writes with read-back; stores `stored` once the board confirmed it, none otherwise.
template <typename T>
QCoro::Task<bool> write_or_none(Device &device, int packet_id, PacketValue data, Observable<T> &value, T stored)
{
    const QPointer<Device> alive(&device);
    const bool ok = co_await device.set(packet_id, std::move(data));
    if (alive)
        value = ok ? std::optional<T>(std::move(stored)) : std::nullopt;
    co_return ok;
}

// Writes with read-back; stores `stored` once the board confirmed it, otherwise empties the value
// and reads the board's own with `reread` (a callable giving a task).
template <typename T, typename Reread>
QCoro::Task<bool> write_or_reread(Device &device, int packet_id, PacketValue data, Observable<T> &value, T stored,
                                  Reread reread, double timeout = Device::DEFAULT_TIMEOUT,
                                  int attempts = Device::DEFAULT_ATTEMPTS)
{
    const QPointer<Device> alive(&device);
    const bool ok = co_await device.set(packet_id, std::move(data), timeout, attempts);
    if (!alive)
        co_return false;
    if (ok) {
        value = std::move(stored);
        co_return true;
    }
    value.reset();
    co_await reread();
    co_return false;
}


// --- Joint --------------------------------------------------------------------------------------

class Joint : public DeviceCapability {
public:
    explicit Joint(Device &device);

    // Radians, or millimetres for linear joints.
    Observable<double> position;
    Observable<double> velocity;
    Observable<double> current;
    Observable<IntValues> mechanical_version;
    Observable<double> position_limit_max;
    Observable<double> position_limit_min;
    Observable<double> factory_position_limit_max;
    Observable<double> factory_position_limit_min;
    Observable<double> velocity_limit_max;
    Observable<double> velocity_limit_min;
    Observable<double> current_limit_max;
    Observable<double> current_limit_min;
    Observable<double> factory_current_limit_max;
    Observable<double> factory_current_limit_min;
    Observable<FloatValues> joint_odometer;

    // (maximum, minimum) when both are known.
    std::optional<std::pair<double, double>> position_limits() const;

    QCoro::Task<std::optional<double>> get_position();
    QCoro::Task<std::optional<double>> get_velocity();
    QCoro::Task<std::optional<double>> get_current();
    // Sent once, not latched; false when nothing was sent (no connection).
    bool command_position(double position);
    bool command_velocity(double velocity);
    bool command_relative_position(double relative);
    QCoro::Task<std::optional<IntValues>> get_mechanical_version();

    using Limits = std::optional<std::pair<double, double>>;
    QCoro::Task<Limits> get_position_limits();
    // Failure re-reads the limits.
    QCoro::Task<bool> set_position_limits(double max, double min);
    // Need the other limit known: none when it is not.
    QCoro::Task<std::optional<bool>> set_position_limit_max(double max);
    QCoro::Task<std::optional<bool>> set_position_limit_min(double min);
    // These keep the old pair when the board does not answer.
    QCoro::Task<Limits> get_factory_position_limits();
    QCoro::Task<Limits> get_velocity_limits();
    QCoro::Task<Limits> get_current_limits();
    QCoro::Task<Limits> get_factory_current_limits();
    // In FACTORY mode, written with set2; on failure the board's own pair is stored. Back to
    // STANDBY afterwards.
    QCoro::Task<bool> set_factory_position_limits(double max, double min);
    QCoro::Task<bool> set_velocity_limits(double max, double min);
    QCoro::Task<bool> set_current_limits(double max, double min);
    QCoro::Task<std::optional<FloatValues>> get_joint_odometer();

    // Everything but the odometer.
    void clear_parameters() override;

    // A POSITION packet of this device.
    void position_callback(int device_id, int packet_id, const PacketValue &data);

private:
    QCoro::Task<std::optional<double>> get_first(int packet_id, Observable<double> &value);
    QCoro::Task<Limits> get_pair(int packet_id, Observable<double> &max, Observable<double> &min, bool keep_on_silence);
    QCoro::Task<bool> set_pair(int packet_id, double max, double min, Observable<double> &max_value,
                               Observable<double> &min_value);
};

// --- Position presets ---------------------------------------------------------------------------

class PosPresetDevice : public DeviceCapability {
public:
    static constexpr int PRESET_COUNT = 4;
    static constexpr std::size_t PRESET_VALUES = 8;
    // Time the board takes to store a captured preset before it is read back.
    static inline std::chrono::duration<double> capture_settle{0.1};

    explicit PosPresetDevice(Device &device);

    // Up to 8 joint values per slot (pos_preset_0 .. pos_preset_3).
    std::array<Observable<FloatValues>, PRESET_COUNT> pos_presets;

    // A bad index throws std::out_of_range ("Invalid pos_preset index <i>").
    QCoro::Task<std::optional<FloatValues>> get_pos_preset(int index);
    QCoro::Task<> get_pos_presets();
    // More than 8 values throws std::invalid_argument; fewer are padded with 0.0 on the wire, the
    // given values are what is stored.
    QCoro::Task<bool> set_pos_preset(int index, FloatValues values);
    // The board stores its present joint positions in the slot (unchecked).
    bool capture(int index);
    // Capture, verified by reading the slot back: true once it changed from the first reading or
    // (on a joint with a known position) its first value is within CAPTURE_TOLERANCE of the joint.
    QCoro::Task<bool> async_capture(int index, int attempts = 3);
    static constexpr double CAPTURE_TOLERANCE = 0.05;

    void clear_parameters() override;

private:
    void check_index(int index) const;
};

class PosPresetNameDevice : public DeviceCapability {
public:
    static constexpr int NAME_COUNT = 4;

    explicit PosPresetNameDevice(Device &device);

    // pos_preset_name_0 .. _3: at most 8 bytes of UTF-8 each.
    std::array<Observable<QString>, NAME_COUNT> pos_preset_names;

    // A bad index throws std::out_of_range.
    QCoro::Task<std::optional<QString>> get_pos_preset_name(int index);
    QCoro::Task<> get_pos_preset_names();
    // Cut to what fits 8 bytes without splitting a character, padded with zero bytes; the cut
    // name is stored.
    QCoro::Task<bool> set_pos_preset_name(int index, QString name);

    void clear_parameters() override;
};

// --- End effector -------------------------------------------------------------------------------

class EndEffector : public DeviceCapability {
public:
    static constexpr int OFFSET_PRESET_COUNT = 4;
    static constexpr std::size_t OFFSET_VALUES = 6;
    static constexpr double OFFSET_TIMEOUT = 0.5;

    explicit EndEffector(Device &device);

    // x, y, z in mm, then a rotation vector in radians.
    Observable<FloatValues> endeffector_offset;
    std::array<Observable<FloatValues>, OFFSET_PRESET_COUNT> end_effector_offset_presets;

    QCoro::Task<std::optional<FloatValues>> get_endeffector_offset();
    // x, y, z in mm and roll, pitch, yaw in degrees (extrinsic x-y-z); the board gets the rotation
    // as a vector. Anything but 6 values throws std::invalid_argument.
    QCoro::Task<bool> set_endeffector_offset_rpy(FloatValues values);
    // A bad index throws std::out_of_range; anything but 6 values std::invalid_argument.
    QCoro::Task<std::optional<FloatValues>> get_end_effector_offset_preset(int index);
    QCoro::Task<> get_end_effector_offset_presets();
    QCoro::Task<bool> set_end_effector_offset_preset(int index, FloatValues values);

    void clear_parameters() override;
};

// --- Climate ------------------------------------------------------------------------------------

class ClimateDevice : public DeviceCapability {
public:
    explicit ClimateDevice(Device &device);

    Observable<double> temperature;
    Observable<double> pressure;
    Observable<double> humidity;
    Observable<FloatValues> factory_climate;

    QCoro::Task<std::optional<double>> get_temperature();
    QCoro::Task<std::optional<double>> get_pressure();
    QCoro::Task<std::optional<double>> get_humidity();
    QCoro::Task<std::optional<FloatValues>> get_factory_climate();

    void clear_parameters() override;

    // An INTERNAL_TEMPERATURE, _PRESSURE or _HUMIDITY packet of this device.
    void climate_callback(int device_id, int packet_id, const PacketValue &data);

private:
    Observable<double> *value_for(int packet_id);
};

// --- Mounting pose ------------------------------------------------------------------------------

class MountingBase : public DeviceCapability {
public:
    explicit MountingBase(Device &device);

    // x, y, z in mm and three rotations in radians.
    Observable<FloatValues> km_mount_pos_rot;

    QCoro::Task<std::optional<FloatValues>> get_km_mount_pos_rot();
    // Anything but 6 values throws std::invalid_argument. Failure stores none.
    QCoro::Task<bool> set_km_mount_pos_rot(FloatValues values);

    void clear_parameters() override;
};

// --- Kinematic obstacles ------------------------------------------------------------------------

// Boxes and cylinders the board's kinematics keeps the arm out of. Slots 0 and 1 belong to the
// factory. The board's mounting pose is its MountingBase's (added with this capability when the
// board has none yet).
class ObstacleBase : public DeviceCapability {
public:
    static constexpr int SLOT_COUNT = 6;
    // Slots below this are the factory's; an operator's clear leaves them.
    static constexpr int FIRST_USER_SLOT = 2;

    using Point = std::array<double, 3>;

    explicit ObstacleBase(Device &device);

    // minimum x, y, z, maximum x, y, z in mm (box_obstacle_0 .. _5).
    std::array<Observable<FloatValues>, SLOT_COUNT> box_obstacles;
    // point 1 xyz, point 2 xyz, radius in mm (cylinder_obstacle_0 .. _5).
    std::array<Observable<FloatValues>, SLOT_COUNT> cylinder_obstacles;

    MountingBase &mounting() const { return mounting_; }
    QCoro::Task<std::optional<FloatValues>> get_km_mount_pos_rot() { return mounting_.get_km_mount_pos_rot(); }
    QCoro::Task<bool> set_km_mount_pos_rot(FloatValues values) { return mounting_.set_km_mount_pos_rot(std::move(values)); }

    // A bad index is logged and gives none.
    QCoro::Task<std::optional<FloatValues>> get_box_obstacle(int index);
    QCoro::Task<std::optional<FloatValues>> get_cylinder_obstacle(int index);
    // All six slots at once.
    QCoro::Task<> get_all_box_obstacles();
    QCoro::Task<> get_all_cylinder_obstacles();
    QCoro::Task<> get_all_obstacles();
    // A bad index is logged and throws std::invalid_argument. Box corners may be any two opposite
    // corners; they are written sorted per axis.
    QCoro::Task<bool> set_box_obstacle(int index, Point corner1, Point corner2);
    QCoro::Task<bool> set_cylinder_obstacle(int index, Point point1, Point point2, double radius);
    QCoro::Task<bool> clear_box_obstacle(int index);
    QCoro::Task<bool> clear_cylinder_obstacle(int index);
    // Slots 2..5, or all six with factory; true only when every clear succeeded.
    QCoro::Task<bool> clear_box_obstacles(bool factory = false);
    QCoro::Task<bool> clear_cylinder_obstacles(bool factory = false);
    QCoro::Task<bool> clear_all_obstacles(bool factory = false);

    // The boxes and cylinders (the mounting pose is MountingBase's to clear).
    void clear_parameters() override;

private:
    QCoro::Task<bool> write_slot(int packet_id, FloatValues values, Observable<FloatValues> &value,
                                 const char *what, int index);
    // Clears the operator's slots (or all) with `clear`; true when every clear succeeded.
    QCoro::Task<bool> clear_slots(bool factory, QCoro::Task<bool> (ObstacleBase::*clear)(int));

    MountingBase &mounting_;
};

// --- Third-line joint ---------------------------------------------------------------------------

// A joint board with presets, an end effector, climate, a default operating mode and four link
// attachments (element 0 of slot 0 is the model number of the attached jaw).
class AdvancedJoint : public Device {
public:
    static constexpr int LINK_ATTACHMENT_COUNT = 4;
    static constexpr std::size_t LINK_ATTACHMENT_VALUES = 7;

    explicit AdvancedJoint(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    Joint &joint;
    PosPresetDevice &presets;
    EndEffector &end_effector;
    ClimateDevice &climate;

    Observable<int> default_operating_mode;
    std::array<Observable<FloatValues>, LINK_ATTACHMENT_COUNT> link_attachments;

    QCoro::Task<std::optional<int>> get_default_operating_mode();
    // Failure re-reads the mode.
    QCoro::Task<bool> set_default_operating_mode(int mode, double timeout = DEFAULT_TIMEOUT,
                                                 int attempts = DEFAULT_ATTEMPTS);
    // A bad index is logged and gives none / false.
    QCoro::Task<std::optional<FloatValues>> get_link_attachment(int index);
    QCoro::Task<bool> set_link_attachment(int index, FloatValues values);
    QCoro::Task<> get_link_attachments();

    // Link attachments, presets, end effector, climate and the joint values; the default operating
    // mode and the odometer stay.
    void clear_parameters() override;
};

// --- Third-line base board ----------------------------------------------------------------------

// The arm's base board: mounting pose, preset names, climate and the Ethernet interface.
class BaseCommsDevice : public Device {
public:
    static constexpr int SOCKET_COUNT = 8;
    static constexpr std::size_t ETH_PARAMETER_VALUES = 23;
    static constexpr std::size_t MAC_VALUES = 6;

    explicit BaseCommsDevice(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);

    MountingBase &mounting;
    PosPresetNameDevice &preset_names;
    ClimateDevice &climate;

    Observable<QString> ip_address;
    Observable<int> udp_port;
    Observable<IntValues> eth_parameters_mac_address;
    Observable<QString> eth_parameters_ip_address;
    Observable<QString> eth_parameters_subnet;
    Observable<QString> eth_parameters_gateway;
    Observable<QString> eth_parameters_dns;
    Observable<int> eth_parameters_dhcp_mode;
    // eth_socket_0_parameters .. _7; the socket's port is big-endian in elements 2 and 3.
    std::array<Observable<IntValues>, SOCKET_COUNT> eth_socket_parameters;
    Observable<IntValues> serial_number_ascii;

    QCoro::Task<std::optional<QString>> get_ip_address();
    // Four dot-separated integers 0..255, else refused before anything is sent.
    QCoro::Task<bool> set_ip_address_string(QString text);
    QCoro::Task<bool> set_ip_address_int(IntValues address);
    QCoro::Task<std::optional<int>> get_udp_port();
    QCoro::Task<bool> set_udp_port(int port);
    // Exactly 23 values fill the six Ethernet values; anything else empties all six.
    QCoro::Task<bool> get_eth_parameters();
    QCoro::Task<bool> set_ethernet_parameters(IntValues mac, QString ip, QString subnet, QString gateway, QString dns,
                                              int dhcp_mode);
    // Keeps the board's MAC, DNS and DHCP mode (read first when unknown).
    QCoro::Task<bool> set_eth_parameters_ip_subnet_and_gateway(QString ip, QString subnet, QString gateway);
    // A bad index is logged and gives false.
    QCoro::Task<bool> get_eth_socket_parameters(int index);
    QCoro::Task<bool> get_eth_socket_0_parameters() { return get_eth_socket_parameters(0); }
    // The socket's own port; the rest of the socket's settings are kept (read first when unknown).
    QCoro::Task<bool> set_eth_socket_parameters_port(int index, long long port);
    QCoro::Task<std::optional<IntValues>> get_serial_num_ascii(double timeout = DEFAULT_TIMEOUT,
                                                               int attempts = DEFAULT_ATTEMPTS);
    QCoro::Task<bool> set_serial_num_ascii(IntValues codes, double timeout = DEFAULT_TIMEOUT,
                                           int attempts = DEFAULT_ATTEMPTS);

    // Network values, sockets, mounting pose, preset names and climate; the serial number text
    // stays.
    void clear_parameters() override;

private:
    void store_eth_parameters(const std::optional<IntValues> &values);
};

// The joint letter of a device id: id & 15 = 1 gives 'A', 2 'B', and so on.
QString joint_letter(int device_id);
