/*
 * Builds each board from a Device and a set of capabilities, and keeps the board's settings in
 * observables that follow what the board confirms or reports. Simple reads go through fetch or
 * fetch_slot, and writes through helpers or set2, whose result decides what is stored. Changing
 * one element means writing the whole list back, so the list is read first if it is unknown. Slot
 * packets have consecutive ids, so an index is checked before it is added to the first id. A
 * device may be destroyed while a coroutine waits, so code that touches members after a co_await
 * first checks a QPointer.
 */
#include "products/devices/board_devices.h"

#include "HC_Core/hc_logging.h"

#include <fmt/format.h>

namespace {

// The static is set up on the first call and not at program start, so it does not depend on the
// order in which other globals are initialised.
auto logger()
{
    static auto l = getLogger("products.devices.board_devices");
    return l;
}

constexpr int id(PacketID p) { return int(p); }

} // namespace

// --- HV703 --------------------------------------------------------------------------------------

HV703::HV703(PacketConnection *connection, int device_id, QObject *parent)
    : Device(connection, device_id, parent), joint(add_capability<Joint>()), presets(add_capability<PosPresetDevice>()),
      climate(add_capability<ClimateDevice>())
{
    name = joint_letter(device_id);
    register_property("position_parameters", position_parameters);
    for (int i = 0; i < DH_SET_COUNT; ++i)
        register_property(fmt::format("dh_parameters_{}", i), dh_parameters[size_t(i)]);
    register_property("km_float_parameters", km_float_parameters);
}

QCoro::Task<std::optional<FloatValues>> HV703::get_position_parameters()
{
    auto read = co_await fetch(*this, id(PacketID::POSITION_PARAMETERS), position_parameters, float_values);
    co_return read;
}

// Passes no function for reading the value again, unlike the setters for the DH and float
// parameters below.
QCoro::Task<bool> HV703::set_position_parameters(FloatValues values)
{
    const bool ok =
        co_await write_or_none(*this, id(PacketID::POSITION_PARAMETERS), float_packet(values), position_parameters, values);
    co_return ok;
}

// Changes one element of a list that the board only accepts whole. The read and write functions
// are taken by value, so they live in the coroutine's own frame while it waits; value is a
// reference into the device and is valid only while the device exists.
QCoro::Task<bool> HV703::set_element(Observable<FloatValues> &value, std::size_t element, double v,
                                     std::function<QCoro::Task<std::optional<FloatValues>>()> read,
                                     std::function<QCoro::Task<bool>(FloatValues)> write)
{
    const QPointer<Device> guard(this);
    // A list that is already stored is used without asking the board again. Only an unknown one
    // costs a read.
    if (!value.has_value()) {
        co_await read();
        // The guard has to be tested first: value lives inside the device, so looking at it after
        // the device is gone would read freed memory.
        if (!guard || !value.has_value())
            co_return false;
    }
    // Works on a copy, so the stored list and those watching it don't see the new element before
    // the write has been answered.
    FloatValues values = *value.get();
    // Element 3, for example, needs a list of at least four values. A shorter one is refused and
    // not extended, since the values in between would be made up.
    if (values.size() <= element) {
        logger()->warn("Device {}: cannot set element {} of a list of {} values", device_id(), element, values.size());
        co_return false;
    }
    values[element] = v;
    const bool ok = co_await write(std::move(values));
    co_return ok;
}

QCoro::Task<bool> HV703::set_position_parameters_beta(double beta)
{
    // Hands back the task of set_element directly. The lambdas are moved into that task, so
    // nothing refers to this function's locals once it returns.
    return set_element(
        position_parameters, BETA, beta, [this] { return get_position_parameters(); },
        [this](FloatValues v) { return set_position_parameters(std::move(v)); });
}

QCoro::Task<std::optional<FloatValues>> HV703::get_dh_parameters(int index)
{
    return fetch_slot(*this, index, dh_parameters, id(PacketID::KM_DH_PARAMETERS_0), "Invalid dh_parameters index ",
                      float_values);
}

QCoro::Task<bool> HV703::set_dh_parameters(int index, FloatValues values)
{
    // The index serves both as an offset to the packet id and as an array position. With -1 the
    // packet would be the one before the first slot, and the cast to size_t would give a huge
    // array index.
    if (!slot_index_ok(index, DH_SET_COUNT, "Invalid dh_parameters index "))
        co_return false;
    // The last argument reads the same slot again, so that a failed write can end with the board's
    // own value stored.
    const bool ok = co_await write_or_reread(*this, id(PacketID::KM_DH_PARAMETERS_0) + index, float_packet(values),
                                             dh_parameters[size_t(index)], values,
                                             [this, index] { return get_dh_parameters(index); });
    co_return ok;
}

QCoro::Task<bool> HV703::set_dh_element(int index, std::size_t element, double v)
{
    // set_dh_parameters checks the index as well, but that would be too late here: the reference
    // to dh_parameters[index] is formed before any read or write runs.
    if (!slot_index_ok(index, DH_SET_COUNT, "Invalid dh_parameters index "))
        co_return false;
    const bool ok = co_await set_element(
        dh_parameters[size_t(index)], element, v, [this, index] { return get_dh_parameters(index); },
        [this, index](FloatValues values) { return set_dh_parameters(index, std::move(values)); });
    co_return ok;
}

QCoro::Task<bool> HV703::set_dh_parameters_d(int index, double d) { return set_dh_element(index, DH_D, d); }
QCoro::Task<bool> HV703::set_dh_parameters_a(int index, double a) { return set_dh_element(index, DH_A, a); }

QCoro::Task<std::optional<FloatValues>> HV703::get_km_float_parameters()
{
    auto read = co_await fetch(*this, id(PacketID::KM_FLOAT_PARAMETERS), km_float_parameters, float_values);
    co_return read;
}

QCoro::Task<bool> HV703::set_km_float_parameters(FloatValues values)
{
    const bool ok = co_await write_or_reread(*this, id(PacketID::KM_FLOAT_PARAMETERS), float_packet(values),
                                             km_float_parameters, values, [this] { return get_km_float_parameters(); });
    co_return ok;
}

QCoro::Task<bool> HV703::set_km_float_parameters_radius(double radius)
{
    return set_element(
        km_float_parameters, SELF_COLLISION_RADIUS, radius, [this] { return get_km_float_parameters(); },
        [this](FloatValues v) { return set_km_float_parameters(std::move(v)); });
}

// Every override calls its parent first and then clears what its own class adds. A new capability
// with stored values needs its own call in the class that adds it.
void HV703::clear_parameters()
{
    Device::clear_parameters();
    position_parameters.reset();
    presets.clear_parameters();
}

HV703Base::HV703Base(PacketConnection *connection, int device_id, QObject *parent)
    : HV703(connection, device_id, parent), mounting(add_capability<MountingBase>()),
      preset_names(add_capability<PosPresetNameDevice>())
{
}

void HV703Base::clear_parameters()
{
    HV703::clear_parameters();
    mounting.clear_parameters();
    preset_names.clear_parameters();
}

HV703KinematicsBase::HV703KinematicsBase(PacketConnection *connection, int device_id, QObject *parent)
    : HV703Base(connection, device_id, parent), obstacles(add_capability<ObstacleBase>())
{
}

void HV703KinematicsBase::clear_parameters()
{
    HV703Base::clear_parameters();
    obstacles.clear_parameters();
}

// --- HM703 --------------------------------------------------------------------------------------

HM703::HM703(PacketConnection *connection, int device_id, QObject *parent) : AdvancedJoint(connection, device_id, parent)
{
}

// Returns the confirmed settings, or none if the write failed. Nothing is stored in a member here,
// so the caller has to use the result.
QCoro::Task<std::optional<IntValues>> HM703::send_mode_settings(int current_hold, int compliance)
{
    const PacketValue settings = int_packet(IntValues{current_hold, compliance});
    const SetResult result = co_await set2(id(PacketID::MODE_SETTINGS), settings, DEFAULT_TIMEOUT, MODE_SETTINGS_ATTEMPTS);
    if (!result.success)
        co_return std::nullopt;
    // Confirmed: what the board returned, which is what was written.
    auto returned = int_values(result.data);
    // If the confirmed answer can't be read as integers, the values just sent are returned, so a
    // successful write never looks like a failure.
    co_return returned ? returned : std::optional(IntValues{current_hold, compliance});
}

QCoro::Task<std::optional<IntValues>> HM703::get_mode_settings()
{
    const auto reply = co_await request(id(PacketID::MODE_SETTINGS), DEFAULT_TIMEOUT, MODE_SETTINGS_ATTEMPTS);
    co_return int_values(reply);
}

// --- VOZO2 --------------------------------------------------------------------------------------

VOZO2::VOZO2(PacketConnection *connection, int device_id, QObject *parent)
    : Device(connection, device_id, parent), obstacles(add_capability<ObstacleBase>()),
      presets(add_capability<PosPresetDevice>()), mounting(*capability<MountingBase>())
{
    // The initialiser list looks mounting up and does not add it, so the capability must already
    // exist at that point. Dereferencing the result would otherwise be undefined.
    name = QStringLiteral("Compute");
    register_property("manipulator_system_config", manipulator_system_config);
    // The names are collected while registering, so one getter can be registered for a whole
    // group. They have two digits, as in mesh_obstacle_00.
    std::vector<std::string> meshes, uids;
    for (int i = 0; i < MESH_COUNT; ++i) {
        meshes.push_back(fmt::format("mesh_obstacle_{:02}", i));
        register_property(meshes.back(), mesh_obstacles[size_t(i)]);
        uids.push_back(fmt::format("mesh_obstacle_uid_{:02}", i));
        register_property(uids.back(), mesh_obstacle_uids[size_t(i)]);
    }
    register_getter({"manipulator_system_config"}, [this] { return discard(get_manipulator_system_config()); });
    register_getter(meshes, [this] { return get_all_mesh_obstacles(); });
    register_getter(uids, [this] { return get_all_mesh_uids(); });
}

// The result only says whether the read succeeded; the value itself is found in
// manipulator_system_config.
QCoro::Task<bool> VOZO2::get_manipulator_system_config(double timeout, int attempts)
{
    const auto read = co_await fetch(*this, id(PacketID::MANIPULATOR_SYSTEM_CONFIG), manipulator_system_config,
                                     int_values, timeout, attempts);
    co_return read.has_value();
}

// Has three results: true when the board confirmed, false when it answered but did not accept, and
// none for a bad index, no usable answer or a device that has gone.
QCoro::Task<std::optional<bool>> VOZO2::set_mesh_obstacle(int index, double mesh_type, std::array<double, 3> position,
                                                          std::array<double, 3> rotation, std::array<double, 3> scale)
{
    if (!slot_index_ok(index, MESH_COUNT, "Invalid mesh_obstacle index "))
        co_return std::nullopt;
    // The order is fixed: type, position, rotation, scale. That makes 1 + 3 + 3 + 3 = 10 values.
    FloatValues values{mesh_type};
    values.insert(values.end(), position.begin(), position.end());
    values.insert(values.end(), rotation.begin(), rotation.end());
    values.insert(values.end(), scale.begin(), scale.end());
    const QPointer<Device> alive(this);
    const SetResult result = co_await set2(id(PacketID::KM_MESH_OBSTACLE_00) + index, float_packet(values));
    if (!alive)
        co_return std::nullopt;
    const auto returned = float_values(result.data);
    if (result.success) {
        // The board's answer is preferred to what was sent, so any rounding on its side shows up
        // in the stored value.
        mesh_obstacles[size_t(index)] = returned ? *returned : values;
        co_return true;
    }
    // Without a readable answer nothing is known about the slot, so the stored value is left as it
    // was.
    if (!returned)
        co_return std::nullopt;
    mesh_obstacles[size_t(index)] = returned;
    co_return false;
}

QCoro::Task<std::optional<FloatValues>> VOZO2::get_mesh_obstacle(int index)
{
    if (!slot_index_ok(index, MESH_COUNT, "Invalid mesh_obstacle index "))
        co_return std::nullopt;
    const QPointer<Device> alive(this);
    const auto values = float_values(co_await request(id(PacketID::KM_MESH_OBSTACLE_00) + index));
    // A failed read leaves the stored mesh alone. The values are still returned if the device has
    // gone, as they are held in this coroutine and not in the device.
    if (alive && values)
        mesh_obstacles[size_t(index)] = values;
    co_return values;
}

QCoro::Task<> VOZO2::get_all_mesh_obstacles()
{
    const QPointer<Device> alive(this);
    // Reads one slot at a time. The guard is tested again before each call, because the device may
    // have been destroyed during the previous wait.
    for (int i = 0; i < MESH_COUNT && alive; ++i)
        co_await get_mesh_obstacle(i);
}

namespace {
// Turns a reply into a uid. Fewer than UID_BYTES integers count as no uid, extra ones are ignored,
// and only the low 8 bits of each are kept.
std::optional<QByteArray> uid_bytes(const std::optional<PacketValue> &reply)
{
    const auto values = int_values(reply);
    if (!values || values->size() < size_t(VOZO2::UID_BYTES))
        return std::nullopt;
    QByteArray out;
    for (int i = 0; i < VOZO2::UID_BYTES; ++i)
        out.append(char((*values)[size_t(i)] & 0xFF));
    return out;
}
} // namespace

QCoro::Task<bool> VOZO2::set_mesh_uid(int index, QByteArray uid)
{
    // Being in a coroutine, the exception reaches the caller when the task is awaited. The length
    // is checked before the index, so a uid of the wrong length throws even for a bad slot.
    if (uid.size() != UID_BYTES)
        throw std::invalid_argument(fmt::format("A mesh uid is {} bytes, not {}", UID_BYTES, uid.size()));
    if (!slot_index_ok(index, MESH_COUNT, "Invalid mesh_obstacle_uid index "))
        co_return false;
    IntValues bytes;
    // Without the cast a byte of 0xFF could be sent as -1 and not 255, because char may be signed.
    for (char c : uid)
        bytes.push_back(uint8_t(c));
    const QPointer<Device> alive(this);
    const SetResult result = co_await set2(id(PacketID::KM_MESH_OBSTACLE_UID_00) + index, int_packet(bytes));
    if (!alive)
        co_return false;
    // On success the uid that was sent is stored. On failure the board's own uid is stored if its
    // answer holds one; otherwise the old value stays.
    if (result.success)
        mesh_obstacle_uids[size_t(index)] = uid;
    else if (const auto returned = uid_bytes(result.data))
        mesh_obstacle_uids[size_t(index)] = returned;
    co_return result.success;
}

QCoro::Task<std::optional<QByteArray>> VOZO2::get_mesh_obstacle_uid(int index)
{
    // With uid_bytes as the converter, a reply that is too short is treated as if there were no
    // value.
    return fetch_slot(*this, index, mesh_obstacle_uids, id(PacketID::KM_MESH_OBSTACLE_UID_00),
                      "Invalid mesh_obstacle_uid index ", uid_bytes);
}

QCoro::Task<> VOZO2::get_all_mesh_uids()
{
    const QPointer<Device> alive(this);
    // As with the meshes, the loop ends as soon as the device is gone, before another member call
    // is made.
    for (int i = 0; i < MESH_COUNT && alive; ++i)
        co_await get_mesh_obstacle_uid(i);
}

void VOZO2::clear_parameters()
{
    Device::clear_parameters();
    mounting.clear_parameters();
    presets.clear_parameters();
    obstacles.clear_parameters();
}

// --- Tilt camera --------------------------------------------------------------------------------

HN701A::HN701A(PacketConnection *connection, int device_id, QObject *parent)
    : Device(connection, device_id, parent), joint(add_capability<Joint>()), mounting(add_capability<MountingBase>()),
      presets(add_capability<PosPresetDevice>()), preset_names(add_capability<PosPresetNameDevice>())
{
    name = QStringLiteral("A");
}

void HN701A::clear_parameters()
{
    Device::clear_parameters();
    presets.clear_parameters();
    mounting.clear_parameters();
    preset_names.clear_parameters();
}

HN701B::HN701B(PacketConnection *connection, int device_id, QObject *parent) : Device(connection, device_id, parent)
{
    name = QStringLiteral("B");
}
