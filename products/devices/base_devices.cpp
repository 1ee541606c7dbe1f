/*
 * Reads, writes and caches the parameters of joints and base units by exchanging numbered packets
 * with a device. A getter sends a request, turns the optional reply into a typed value with one of
 * the reply helpers and keeps the result in an Observable; a setter builds a packet from its
 * arguments, sends it and brings the Observable in line with the outcome. The constructors publish
 * the Observables under string names and attach getters to those names. Capabilities hold values
 * for the Device they are attached to, while AdvancedJoint and BaseCommsDevice are Devices that
 * create their capabilities on construction and pass clear_parameters on to them. Requests are
 * coroutines and the Device may be destroyed while one is suspended, so a QPointer taken before
 * the wait is tested before members are touched again.
 */
#include "products/devices/base_devices.h"

#include "HC_Core/hc_logging.h"
#include "products/devices/slot_values.h"

#include <fmt/format.h>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The static is created on the first call, not at program start, so the logger does not depend on
// the initialisation order of other translation units.
auto logger()
{
    static auto l = getLogger("products.devices.base_devices");
    return l;
}

// Packet ids are handled as plain ints so that a slot index can be added to the id of slot 0, as
// in id(PacketID::POS_PRESET_SET_0) + index.
constexpr int id(PacketID p) { return int(p); }

// Builds the property name of a numbered slot: "pos_preset_" with 3 gives "pos_preset_3". The
// constructors use the same string for the property and for its getter, so the two must not drift
// apart.
std::string slot_name(const char *stem, int index) { return fmt::format("{}{}", stem, index); }

} // namespace

// --- Reply helpers --------------------------------------------------------------------------------

std::optional<double> first_value(const std::optional<PacketValue> &reply)
{
    // No reply and an empty reply are treated alike. The size test must come before front(), which
    // is undefined on an empty vector.
    if (!reply || reply->size() == 0)
        return std::nullopt;
    return reply->to_doubles().front();
}

// Takes exactly n values or none. With n = 6, a reply of five gives nullopt and a reply of eight
// gives its first six.
std::optional<FloatValues> first_values(const std::optional<PacketValue> &reply, std::size_t n)
{
    if (!reply || reply->size() < n)
        return std::nullopt;
    FloatValues all = reply->to_doubles();
    // The size test above means this resize can only cut the list; it never pads a short reply
    // with zeros that would look like real readings.
    all.resize(n);
    return all;
}

// Accepts a reply of whatever length, for packets whose number of values is not fixed here.
// Callers that index into the result must check its size themselves.
std::optional<FloatValues> float_values(const std::optional<PacketValue> &reply)
{
    if (!reply || reply->size() == 0)
        return std::nullopt;
    return reply->to_doubles();
}

// Converts each value by truncation, so 3.9 becomes 3. An empty reply gives nullopt, so a returned
// list holds at least one value.
std::optional<IntValues> int_values(const std::optional<PacketValue> &reply)
{
    if (!reply || reply->size() == 0)
        return std::nullopt;
    IntValues out;
    // Converting NaN or infinity to int is undefined, so such a value becomes 0. It is replaced
    // and not dropped, because callers such as store_eth_parameters find their fields by position.
    for (double v : reply->to_doubles())
        out.push_back(std::isfinite(v) ? int(v) : 0);
    return out;
}

PacketValue float_packet(const FloatValues &values) { return PacketValue::floats_of(values); }

PacketValue int_packet(const IntValues &values) { return PacketValue::ints_of(values); }

// Reads a single whole number, truncating towards zero: 2.7 gives 2. Unlike int_values, a NaN or
// infinite value gives nullopt and not 0, so a bad reading cannot pass for a real mode or port.
std::optional<int> whole_first(const std::optional<PacketValue> &reply)
{
    const auto v = first_value(reply);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return int(*v);
}

// Fixed-length forms of first_values with the one-argument signature that fetch and fetch_slot
// take as a decoder.
std::optional<FloatValues> six_values(const std::optional<PacketValue> &reply) { return first_values(reply, 6); }
std::optional<FloatValues> seven_values(const std::optional<PacketValue> &reply) { return first_values(reply, 7); }

// Overwrites the slot in both cases: a missing or short reply assigns nullopt, so an outdated
// value does not stay behind.
void store_slot(Observable<FloatValues> &slot, const std::optional<PacketValue> &reply, std::size_t n)
{
    slot = first_values(reply, n);
}

// Reports a bad index by a warning and a false result, where the preset functions throw. The index
// is appended straight to what, so the text has to end with its own separator.
bool slot_index_ok(int index, int count, const std::string &what)
{
    if (index >= 0 && index < count)
        return true;
    logger()->warn("{}{}", what, index);
    return false;
}

// Only the low four bits of the id choose the letter: id 1 gives A, and id 18 gives 18 & 15 = 2,
// hence B.
QString joint_letter(int device_id) { return QString(QChar(u'A' + (device_id & 15) - 1)); }

// --- Joint --------------------------------------------------------------------------------------

Joint::Joint(Device &device) : DeviceCapability(device)
{
    add_property("position", position);
    add_property("velocity", velocity);
    add_property("current", current);
    add_property("mechanical_version", mechanical_version);
    add_property("position_limit_max", position_limit_max);
    add_property("position_limit_min", position_limit_min);
    add_property("factory_position_limit_max", factory_position_limit_max);
    add_property("factory_position_limit_min", factory_position_limit_min);
    add_property("velocity_limit_max", velocity_limit_max);
    add_property("velocity_limit_min", velocity_limit_min);
    add_property("current_limit_max", current_limit_max);
    add_property("current_limit_min", current_limit_min);
    add_property("factory_current_limit_max", factory_current_limit_max);
    add_property("factory_current_limit_min", factory_current_limit_min);
    add_property("joint_odometer", joint_odometer);

    // The getters are registered for their effect on the Observables, so the value each task
    // returns is discarded.
    add_getter({"position"}, [this] { return discard(get_position()); });
    add_getter({"current"}, [this] { return discard(get_current()); });
    add_getter({"velocity"}, [this] { return discard(get_velocity()); });
    // Maximum and minimum travel in one packet, so one getter is registered under both names and a
    // single request serves the pair.
    add_getter({"position_limit_max", "position_limit_min"}, [this] { return discard(get_position_limits()); });
    add_getter({"factory_position_limit_max", "factory_position_limit_min"},
               [this] { return discard(get_factory_position_limits()); });
    add_getter({"velocity_limit_max", "velocity_limit_min"}, [this] { return discard(get_velocity_limits()); });
    add_getter({"current_limit_max", "current_limit_min"}, [this] { return discard(get_current_limits()); });
    add_getter({"factory_current_limit_max", "factory_current_limit_min"},
               [this] { return discard(get_factory_current_limits()); });
    add_getter({"mechanical_version"}, [this] { return discard(get_mechanical_version()); });

    // Besides the requested reads, POSITION packets are routed to position_callback, so position
    // can change without a call to get_position.
    add_packet_property("position", id(PacketID::POSITION),
                        [this](int d, int p, const PacketValue &v) { position_callback(d, p, v); });
}

// Answers from the cached values alone and sends nothing. Both ends must be known; half a range is
// reported as nullopt. The maximum comes first in the pair.
std::optional<std::pair<double, double>> Joint::position_limits() const
{
    if (!position_limit_max.has_value() || !position_limit_min.has_value())
        return std::nullopt;
    return std::pair{*position_limit_max.get(), *position_limit_min.get()};
}

// The single-value reads share one pattern: fetch is given the packet id, the Observable to fill
// and the decoder that turns the reply into its value.
QCoro::Task<std::optional<double>> Joint::get_position()
{
    return fetch(device(), id(PacketID::POSITION), position, first_value);
}
QCoro::Task<std::optional<double>> Joint::get_velocity()
{
    return fetch(device(), id(PacketID::VELOCITY), velocity, first_value);
}
QCoro::Task<std::optional<double>> Joint::get_current()
{
    return fetch(device(), id(PacketID::CURRENT), current, first_value);
}

// The command functions only send and do not wait for an answer, so the result says nothing about
// the movement itself. The cached position is not touched here; it follows from later packets or
// reads. Values are narrowed to float for the packet.
bool Joint::command_position(double p) { return device().send(id(PacketID::POSITION), PacketValue::floats({float(p)})); }
bool Joint::command_velocity(double v) { return device().send(id(PacketID::VELOCITY), PacketValue::floats({float(v)})); }
bool Joint::command_relative_position(double r)
{
    return device().send(id(PacketID::RELATIVE_POSITION), PacketValue::floats({float(r)}));
}

QCoro::Task<std::optional<IntValues>> Joint::get_mechanical_version()
{
    return fetch(device(), id(PacketID::MECHANICAL_VERSION), mechanical_version, int_values);
}

// Shared read for the packets that carry a maximum followed by a minimum. keep_on_silence decides
// what happens to the cached pair when no usable reply comes: true leaves it as it was, false
// clears both ends. The result is nullopt in either case.
QCoro::Task<Joint::Limits> Joint::get_pair(int packet_id, Observable<double> &max, Observable<double> &min,
                                           bool keep_on_silence)
{
    // max and min refer to members that go away with the device, so the pointer has to be tested
    // after the wait and before either reference is used.
    const QPointer<Device> alive(&device());
    const auto reply = co_await device().request(packet_id);
    if (!alive)
        co_return std::nullopt;
    // A reply with fewer than two values is handled like silence, so the pair is replaced as a
    // whole or not at all.
    const auto pair = first_values(reply, 2);
    if (!pair) {
        if (!keep_on_silence) {
            max.reset();
            min.reset();
        }
        co_return std::nullopt;
    }
    max = (*pair)[0];
    min = (*pair)[1];
    co_return std::pair{(*pair)[0], (*pair)[1]};
}

QCoro::Task<Joint::Limits> Joint::get_position_limits()
{
    // Working position limits are the one pair that is forgotten on silence. position_limits()
    // then returns nullopt instead of a range the joint did not confirm. The other limit reads
    // pass true and keep their last known pair.
    return get_pair(id(PacketID::POSITION_LIMIT), position_limit_max, position_limit_min, false);
}
QCoro::Task<Joint::Limits> Joint::get_factory_position_limits()
{
    return get_pair(id(PacketID::POSITION_LIMIT_FACTORY), factory_position_limit_max, factory_position_limit_min, true);
}
QCoro::Task<Joint::Limits> Joint::get_velocity_limits()
{
    return get_pair(id(PacketID::VELOCITY_LIMIT), velocity_limit_max, velocity_limit_min, true);
}
QCoro::Task<Joint::Limits> Joint::get_current_limits()
{
    return get_pair(id(PacketID::CURRENT_LIMIT), current_limit_max, current_limit_min, true);
}
QCoro::Task<Joint::Limits> Joint::get_factory_current_limits()
{
    return get_pair(id(PacketID::CURRENT_LIMIT_FACTORY), factory_current_limit_max, factory_current_limit_min, true);
}

// Writes a maximum and minimum in one packet. On success the cache takes the doubles passed in,
// without reading back. On failure the pair is requested again so the cache can show what the
// device holds, but the result stays false even if that second read succeeds.
QCoro::Task<bool> Joint::set_pair(int packet_id, double max, double min, Observable<double> &max_value,
                                  Observable<double> &min_value)
{
    const QPointer<Device> alive(&device());
    const PacketValue pair = PacketValue::floats({float(max), float(min)});
    const bool ok = co_await device().set(packet_id, pair);
    if (!alive)
        co_return false;
    if (ok) {
        max_value = max;
        min_value = min;
    } else {
        // The flag repeats the rule of the plain getters: only POSITION_LIMIT loses its cached
        // values when the reread gets no answer. Change it here and in get_position_limits
        // together.
        co_await get_pair(packet_id, max_value, min_value, packet_id != id(PacketID::POSITION_LIMIT));
    }
    co_return ok;
}

QCoro::Task<bool> Joint::set_position_limits(double max, double min)
{
    return set_pair(id(PacketID::POSITION_LIMIT), max, min, position_limit_max, position_limit_min);
}

// The packet always carries both ends, so the other one is taken from the cache: with a cached
// minimum of -90, a call with 170 sends 170 and -90. nullopt means the minimum was unknown and
// nothing was sent, while false means the write itself failed.
QCoro::Task<std::optional<bool>> Joint::set_position_limit_max(double max)
{
    const auto min = position_limit_min.get();
    if (!min)
        co_return std::nullopt;
    const bool ok = co_await set_position_limits(max, *min);
    co_return ok;
}

// Mirror of set_position_limit_max: it needs a cached maximum and does not fetch one, so limits
// have to be read or set before this call can do anything.
QCoro::Task<std::optional<bool>> Joint::set_position_limit_min(double min)
{
    const auto max = position_limit_max.get();
    if (!max)
        co_return std::nullopt;
    const bool ok = co_await set_position_limits(*max, min);
    co_return ok;
}

// Surrounds the write with a change to FACTORY mode and a change to STANDBY, in that order. The
// device ends in STANDBY whatever mode it was in before; the former mode is not remembered.
QCoro::Task<bool> Joint::set_factory_position_limits(double max, double min)
{
    const QPointer<Device> alive(&device());
    co_await device().set_mode(Mode::FACTORY);
    if (!alive)
        co_return false;
    const PacketValue pair = PacketValue::floats({float(max), float(min)});
    const SetResult result = co_await device().set2(id(PacketID::POSITION_LIMIT_FACTORY), pair);
    if (!alive)
        co_return false;
    if (result.success) {
        factory_position_limit_max = max;
        factory_position_limit_min = min;
    } else if (const auto returned = first_values(result.data, 2)) {
        // A failed write can still bring back values. When at least two are present they are
        // cached in place of the requested ones; otherwise the former pair stays.
        factory_position_limit_max = (*returned)[0];
        factory_position_limit_min = (*returned)[1];
    }
    // Placed after both branches so that a refused write also leaves FACTORY mode. Nothing after
    // this wait touches the device, so no further pointer test is needed.
    co_await device().set_mode(Mode::STANDBY);
    co_return result.success;
}

QCoro::Task<bool> Joint::set_velocity_limits(double max, double min)
{
    return set_pair(id(PacketID::VELOCITY_LIMIT), max, min, velocity_limit_max, velocity_limit_min);
}

QCoro::Task<bool> Joint::set_current_limits(double max, double min)
{
    return set_pair(id(PacketID::CURRENT_LIMIT), max, min, current_limit_max, current_limit_min);
}

// Keeps the full list of values, whatever its length, where the other readings of a joint are
// single numbers or pairs.
QCoro::Task<std::optional<FloatValues>> Joint::get_joint_odometer()
{
    return fetch(device(), id(PacketID::JOINT_ODOMETER), joint_odometer, float_values);
}

void Joint::clear_parameters()
{
    // The Observables have different value types, so they are listed through their common base,
    // which lets one loop reset them. A new Observable has to be added to this list by hand.
    for (ObservableBase *v : std::initializer_list<ObservableBase *>{
             &position, &velocity, &current, &mechanical_version, &position_limit_max, &position_limit_min,
             &factory_position_limit_max, &factory_position_limit_min, &velocity_limit_max, &velocity_limit_min,
             &current_limit_max, &current_limit_min, &factory_current_limit_max, &factory_current_limit_min})
        v->reset();
}

void Joint::position_callback(int, int, const PacketValue &data)
{
    // An empty packet leaves the last position in place. The device and packet ids are not
    // examined here.
    if (data.size() > 0)
        position = data.to_doubles().front();
}

// --- Position presets ---------------------------------------------------------------------------

PosPresetDevice::PosPresetDevice(Device &device) : DeviceCapability(device)
{
    for (int i = 0; i < PRESET_COUNT; ++i)
        add_property(slot_name("pos_preset_", i), pos_presets[size_t(i)]);
}

// Guards every use of pos_presets[size_t(index)], where a negative index would turn into a huge
// one. From a coroutine the exception is held in the task and appears when it is awaited; from
// capture, a plain function, it reaches the caller directly.
void PosPresetDevice::check_index(int index) const
{
    if (index < 0 || index >= PRESET_COUNT)
        throw std::out_of_range(fmt::format("Invalid pos_preset index {}", index));
}

QCoro::Task<std::optional<FloatValues>> PosPresetDevice::get_pos_preset(int index)
{
    // The slots use consecutive packet ids, so preset 2 is read with POS_PRESET_SET_0 + 2. The
    // index must be checked first, since a bad one would address an unrelated packet.
    check_index(index);
    auto read = co_await fetch(device(), id(PacketID::POS_PRESET_SET_0) + index, pos_presets[size_t(index)],
                               float_values);
    co_return read;
}

QCoro::Task<> PosPresetDevice::get_pos_presets()
{
    const QPointer<Device> alive(&device());
    // Reads one slot after another. The pointer is tested before each round, because the device
    // may have gone during the previous wait and get_pos_preset needs it.
    for (int i = 0; i < PRESET_COUNT && alive; ++i)
        co_await get_pos_preset(i);
}

// Takes up to PRESET_VALUES numbers. A shorter list is filled with zeros for the packet, but the
// list as passed in is what is handed on for the Observable, so three values are sent with
// trailing zeros and kept as three.
QCoro::Task<bool> PosPresetDevice::set_pos_preset(int index, FloatValues values)
{
    check_index(index);
    // Without this test the resize below would silently cut a list that is too long.
    if (values.size() > PRESET_VALUES)
        throw std::invalid_argument("Length of joints values of pos_preset is invalid");
    FloatValues padded = values;
    padded.resize(PRESET_VALUES, 0.0);
    const bool ok = co_await write_or_none(device(), id(PacketID::POS_PRESET_SET_0) + index, float_packet(padded),
                                           pos_presets[size_t(index)], values);
    co_return ok;
}

// Asks the device to store a preset in the given slot, without waiting to see whether it did.
// async_capture is the form that confirms the result.
bool PosPresetDevice::capture(int index)
{
    check_index(index);
    return device().send(id(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({index}));
}

// Sends a capture and then checks the slot by reading it back, up to attempts times. It succeeds
// when the slot differs from its earlier content, or when it already matches the joint's position.
// With attempts at 0 it sends no capture and returns false.
QCoro::Task<bool> PosPresetDevice::async_capture(int index, int attempts)
{
    check_index(index);
    const QPointer<Device> guard(&device());
    // The content before the capture is the yardstick for a change. If it cannot be read, the
    // function gives up before sending anything.
    const auto before = co_await get_pos_preset(index);
    if (!before || !guard)
        co_return false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        capture(index);
        // The pause comes between the command and the read so that the device has time to store
        // the new value; reading at once could return the old one and cost an attempt.
        co_await device().clock.sleep(hc::CancellationToken{}, capture_settle);
        if (!guard)
            co_return false;
        const auto after = co_await get_pos_preset(index);
        if (!guard)
            co_return false;
        // Exact comparison is enough, because both lists were decoded from replies in the same way
        // and no arithmetic was done on them.
        if (after && *after != *before)
            co_return true;
        // An unchanged slot is ambiguous: the capture may have been lost, or the joint may stand
        // where the preset already was. If the slot held 30 before and after and the cached
        // position is 30, the difference of 0 is within CAPTURE_TOLERANCE and counts as success.
        // Only the first preset value is compared, and no fresh position is requested.
        const Joint *joint = device().capability<Joint>();
        if (after && !after->empty() && joint && joint->position.has_value() &&
            std::abs(after->front() - *joint->position.get()) <= CAPTURE_TOLERANCE)
            co_return true;
    }
    // Reached when each attempt ended with a failed read, or with an unchanged slot that could not
    // be matched to the joint's position.
    co_return false;
}

void PosPresetDevice::clear_parameters()
{
    for (auto &p : pos_presets)
        p.reset();
}

PosPresetNameDevice::PosPresetNameDevice(Device &device) : DeviceCapability(device)
{
    std::vector<std::string> names;
    for (int i = 0; i < NAME_COUNT; ++i) {
        names.push_back(slot_name("pos_preset_name_", i));
        add_property(names.back(), pos_preset_names[size_t(i)]);
    }
    // One getter is registered under all the slot names and reads the slots in turn, so the list
    // of names must be complete before this call.
    add_getter(names, [this] { return get_pos_preset_names(); });
}

QCoro::Task<std::optional<QString>> PosPresetNameDevice::get_pos_preset_name(int index)
{
    if (index < 0 || index >= NAME_COUNT)
        throw std::out_of_range(fmt::format("Invalid pos_preset {}", index));
    // Needs its own decoder because the kind of the packet matters here as well as its size. A
    // rejected reply gives nullopt, which is distinct from a name that decodes to empty text.
    auto read = co_await fetch(device(), id(PacketID::POS_PRESET_NAME_0) + index, pos_preset_names[size_t(index)],
                               [](const std::optional<PacketValue> &reply) -> std::optional<QString> {
                                   // A name travels as bytes; floats are no text, whatever their values.
                                   if (!reply || reply->size() == 0 || reply->kind() == PacketValue::Kind::Float ||
                                       reply->kind() == PacketValue::Kind::FloatList)
                                       return std::nullopt;
                                   return slot_values::decode_preset_name(reply->to_doubles());
                               });
    co_return read;
}

QCoro::Task<> PosPresetNameDevice::get_pos_preset_names()
{
    const QPointer<Device> alive(&device());
    for (int i = 0; i < NAME_COUNT && alive; ++i)
        co_await get_pos_preset_name(i);
}

QCoro::Task<bool> PosPresetNameDevice::set_pos_preset_name(int index, QString name)
{
    if (index < 0 || index >= NAME_COUNT)
        throw std::out_of_range(fmt::format("Invalid index {}", index));
    // The name is cut first, and both the payload and the cached text come from the cut form, so
    // the Observable does not show characters that were left out of the packet.
    const QString cut = slot_values::cut_preset_name(name);
    const auto payload = slot_values::preset_name_payload(cut);
    const bool ok = co_await write_or_none(device(), id(PacketID::POS_PRESET_NAME_0) + index,
                                           PacketValue::ints_of(payload),
                                           pos_preset_names[size_t(index)], cut);
    co_return ok;
}

void PosPresetNameDevice::clear_parameters()
{
    for (auto &n : pos_preset_names)
        n.reset();
}

// --- End effector -------------------------------------------------------------------------------

EndEffector::EndEffector(Device &device) : DeviceCapability(device)
{
    add_property("endeffector_offset", endeffector_offset);
    std::vector<std::string> presets;
    for (int i = 0; i < OFFSET_PRESET_COUNT; ++i) {
        presets.push_back(slot_name("end_effector_offset_preset_", i));
        add_property(presets.back(), end_effector_offset_presets[size_t(i)]);
    }
    add_getter({"endeffector_offset"}, [this] { return discard(get_endeffector_offset()); });
    // The presets get a getter separate from that of the active offset, so refreshing one does not
    // cause requests for the other.
    add_getter(presets, [this] { return get_end_effector_offset_presets(); });
}

QCoro::Task<std::optional<FloatValues>> EndEffector::get_endeffector_offset()
{
    // This read passes its own timeout, unlike the preset read below, which uses the default of
    // fetch_slot's single-value counterpart, fetch.
    auto read = co_await fetch(device(), id(PacketID::LINK_END_EFFECTOR_OFFSET), endeffector_offset, six_values,
                               OFFSET_TIMEOUT);
    co_return read;
}

// Takes x, y, z and then roll, pitch and yaw in degrees, but sends the rotation as a rotation
// vector. The Observable gets the converted list too, in the same form a read returns. Values
// taken from it must therefore not be passed back in here as angles.
QCoro::Task<bool> EndEffector::set_endeffector_offset_rpy(FloatValues values)
{
    if (values.size() != OFFSET_VALUES)
        throw std::invalid_argument("An end effector offset takes x, y, z, roll, pitch and yaw");
    // The size test above has to come first, since indices 3 to 5 are read without a check of
    // their own.
    const auto rv = slot_values::rotation_vector_from_rpy_deg(values[3], values[4], values[5]);
    const FloatValues written{values[0], values[1], values[2], rv[0], rv[1], rv[2]};
    const bool ok = co_await write_or_none(device(), id(PacketID::LINK_END_EFFECTOR_OFFSET), float_packet(written),
                                           endeffector_offset, written);
    co_return ok;
}

QCoro::Task<std::optional<FloatValues>> EndEffector::get_end_effector_offset_preset(int index)
{
    if (index < 0 || index >= OFFSET_PRESET_COUNT)
        throw std::out_of_range(fmt::format("Invalid end effector offset preset index: {}", index));
    auto read = co_await fetch(device(), id(PacketID::LINK_END_EFFECTOR_OFFSET_PRESET_0) + index,
                               end_effector_offset_presets[size_t(index)], six_values);
    co_return read;
}

QCoro::Task<> EndEffector::get_end_effector_offset_presets()
{
    const QPointer<Device> alive(&device());
    for (int i = 0; i < OFFSET_PRESET_COUNT && alive; ++i)
        co_await get_end_effector_offset_preset(i);
}

// Sends the six values as they are. No angle conversion takes place, unlike in
// set_endeffector_offset_rpy, so the last three must already be in the form the preset is to hold.
// The length must match exactly; short lists are not padded.
QCoro::Task<bool> EndEffector::set_end_effector_offset_preset(int index, FloatValues values)
{
    if (index < 0 || index >= OFFSET_PRESET_COUNT)
        throw std::out_of_range(fmt::format("Invalid pos_preset index {}", index));
    if (values.size() != OFFSET_VALUES)
        throw std::invalid_argument("Length of joints values of pos_preset is invalid");
    const bool ok = co_await write_or_none(device(), id(PacketID::LINK_END_EFFECTOR_OFFSET_PRESET_0) + index,
                                           float_packet(values), end_effector_offset_presets[size_t(index)], values);
    co_return ok;
}

void EndEffector::clear_parameters()
{
    endeffector_offset.reset();
    for (auto &p : end_effector_offset_presets)
        p.reset();
}

// --- Climate ------------------------------------------------------------------------------------

ClimateDevice::ClimateDevice(Device &device) : DeviceCapability(device)
{
    add_property("factory_climate", factory_climate);
    add_property("temperature", temperature);
    add_property("pressure", pressure);
    add_property("humidity", humidity);
    add_getter({"factory_climate"}, [this] { return discard(get_factory_climate()); });
    add_getter({"temperature"}, [this] { return discard(get_temperature()); });
    add_getter({"pressure"}, [this] { return discard(get_pressure()); });
    add_getter({"humidity"}, [this] { return discard(get_humidity()); });
    // One callback serves all three readings; value_for picks the Observable from the packet id. A
    // further reading needs both a registration here and a case there.
    const auto cb = [this](int d, int p, const PacketValue &v) { climate_callback(d, p, v); };
    add_packet_property("pressure", id(PacketID::INTERNAL_PRESSURE), cb);
    add_packet_property("temperature", id(PacketID::INTERNAL_TEMPERATURE), cb);
    add_packet_property("humidity", id(PacketID::INTERNAL_HUMIDITY), cb);
}

// Returns a pointer to a member, not to be deleted, or nullptr for a packet that has no
// single-value reading. FACTORY_CLIMATE is absent because it is kept as a list and not as one
// number.
Observable<double> *ClimateDevice::value_for(int packet_id)
{
    switch (PacketID(packet_id)) {
    case PacketID::INTERNAL_TEMPERATURE: return &temperature;
    case PacketID::INTERNAL_PRESSURE: return &pressure;
    case PacketID::INTERNAL_HUMIDITY: return &humidity;
    default: return nullptr;
    }
}

QCoro::Task<std::optional<double>> ClimateDevice::get_temperature()
{
    return fetch(device(), id(PacketID::INTERNAL_TEMPERATURE), temperature, first_value);
}

QCoro::Task<std::optional<double>> ClimateDevice::get_pressure()
{
    return fetch(device(), id(PacketID::INTERNAL_PRESSURE), pressure, first_value);
}

QCoro::Task<std::optional<double>> ClimateDevice::get_humidity()
{
    return fetch(device(), id(PacketID::INTERNAL_HUMIDITY), humidity, first_value);
}

QCoro::Task<std::optional<FloatValues>> ClimateDevice::get_factory_climate()
{
    return fetch(device(), id(PacketID::FACTORY_CLIMATE), factory_climate, float_values);
}

void ClimateDevice::climate_callback(int device_id, int packet_id, const PacketValue &data)
{
    // Packets from other device ids are ignored, so a neighbour's temperature does not overwrite
    // this one. Empty packets are dropped as well, which keeps the last reading and makes front()
    // valid below.
    if (device_id != device().device_id() || data.size() == 0)
        return;
    if (Observable<double> *value = value_for(packet_id))
        *value = data.to_doubles().front();
}

void ClimateDevice::clear_parameters()
{
    temperature.reset();
    pressure.reset();
    humidity.reset();
    factory_climate.reset();
}

// --- Mounting pose ------------------------------------------------------------------------------

MountingBase::MountingBase(Device &device) : DeviceCapability(device)
{
    add_property("km_mount_pos_rot", km_mount_pos_rot);
    add_getter({"km_mount_pos_rot"}, [this] { return discard(get_km_mount_pos_rot()); });
}

QCoro::Task<std::optional<FloatValues>> MountingBase::get_km_mount_pos_rot()
{
    return fetch(device(), id(PacketID::KM_MOUNT_POS_ROT), km_mount_pos_rot, six_values);
}

QCoro::Task<bool> MountingBase::set_km_mount_pos_rot(FloatValues values)
{
    // Demands exactly six values, where six_values accepts a longer reply and cuts it. Nothing is
    // sent if the count is wrong.
    if (values.size() != 6)
        throw std::invalid_argument("A mounting pose takes x, y, z and three rotations");
    const bool ok =
        co_await write_or_none(device(), id(PacketID::KM_MOUNT_POS_ROT), float_packet(values), km_mount_pos_rot, values);
    co_return ok;
}

void MountingBase::clear_parameters() { km_mount_pos_rot.reset(); }

// --- Kinematic obstacles ------------------------------------------------------------------------

namespace {
// Finds the device's MountingBase or adds one. Reusing the existing one keeps a device that
// already has a mounting pose from getting a second capability with the same property name.
MountingBase &mounting_of(Device &device)
{
    if (MountingBase *m = device.capability<MountingBase>())
        return *m;
    return device.add_capability<MountingBase>();
}
} // namespace

// Boxes and cylinders are two separate families of SLOT_COUNT slots, each with its own names and
// one getter that refreshes the whole family.
ObstacleBase::ObstacleBase(Device &device) : DeviceCapability(device), mounting_(mounting_of(device))
{
    std::vector<std::string> boxes, cylinders;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        boxes.push_back(slot_name("box_obstacle_", i));
        add_property(boxes.back(), box_obstacles[size_t(i)]);
        cylinders.push_back(slot_name("cylinder_obstacle_", i));
        add_property(cylinders.back(), cylinder_obstacles[size_t(i)]);
    }
    add_getter(boxes, [this] { return get_all_box_obstacles(); });
    add_getter(cylinders, [this] { return get_all_cylinder_obstacles(); });
}

// fetch_slot receives the whole array and the id of slot 0 along with the index. A box is six
// numbers, two corners of three coordinates; a cylinder below is seven, two points and a radius.
QCoro::Task<std::optional<FloatValues>> ObstacleBase::get_box_obstacle(int index)
{
    return fetch_slot(device(), index, box_obstacles, id(PacketID::KM_BOX_OBSTACLE_00),
                      " get_box_obstacle(): Invalid index for box obstacle: ", six_values);
}

QCoro::Task<std::optional<FloatValues>> ObstacleBase::get_cylinder_obstacle(int index)
{
    return fetch_slot(device(), index, cylinder_obstacles, id(PacketID::KM_CYLINDER_OBSTACLE_00),
                      " get_cylinder_obstacle(): Invalid index for cylinder obstacle: ", seven_values);
}

QCoro::Task<> ObstacleBase::get_all_box_obstacles()
{
    // Started together (a task runs up to its first wait at once), awaited in turn.
    std::vector<QCoro::Task<std::optional<FloatValues>>> reads;
    for (int i = 0; i < SLOT_COUNT; ++i)
        reads.push_back(get_box_obstacle(i));
    // The tasks stay in the vector until each has been awaited. This loop touches only local
    // objects, so it needs no test of the device between waits.
    for (auto &r : reads)
        co_await r;
}

QCoro::Task<> ObstacleBase::get_all_cylinder_obstacles()
{
    std::vector<QCoro::Task<std::optional<FloatValues>>> reads;
    for (int i = 0; i < SLOT_COUNT; ++i)
        reads.push_back(get_cylinder_obstacle(i));
    for (auto &r : reads)
        co_await r;
}

// The boxes are finished before the first cylinder request goes out, which limits the number of
// requests waiting at once to one family.
QCoro::Task<> ObstacleBase::get_all_obstacles()
{
    const QPointer<Device> alive(&device());
    co_await get_all_box_obstacles();
    if (alive)
        co_await get_all_cylinder_obstacles();
}

// Shared write for both kinds of obstacle. On success the slot takes the written values; on
// failure it is cleared and read again, so it ends with the device's answer or with nothing. The
// result is false even when that read succeeds. values is taken by value to outlive the waits,
// while what is a bare pointer and must stay valid, as the callers' string literals do.
QCoro::Task<bool> ObstacleBase::write_slot(int packet_id, FloatValues values, Observable<FloatValues> &value,
                                           const char *what, int index)
{
    const QPointer<Device> guard(&device());
    const bool ok = co_await device().set(packet_id, float_packet(values));
    if (!guard)
        co_return false;
    if (ok) {
        value = values;
        co_return true;
    }
    logger()->info("Did not receive response for {}: {}, setting to none and then requesting", what, index);
    // Cleared before the request, so observers do not see the outdated obstacle while the answer
    // is pending.
    value.reset();
    const auto reply = co_await device().request(packet_id);
    if (guard)
        store_slot(value, reply, values.size());
    // The length of the written list sets how many values the reply must hold: six for a box,
    // seven for a cylinder.
    co_return false;
}

QCoro::Task<bool> ObstacleBase::set_box_obstacle(int index, Point corner1, Point corner2)
{
    if (index < 0 || index >= SLOT_COUNT) {
        const std::string text = fmt::format("Invalid box index: {}", index);
        // Logged as well as thrown, because an exception inside a task is seen only when the task
        // is awaited, while the warning is written at once.
        logger()->warn("{}", text);
        throw std::invalid_argument(text);
    }
    // The corners go through sorted_box first, and its result is both sent and cached. The
    // Observable may therefore list the coordinates in a different order from the arguments.
    const auto box = slot_values::sorted_box(corner1, corner2);
    const bool ok = co_await write_slot(id(PacketID::KM_BOX_OBSTACLE_00) + index, FloatValues(box.begin(), box.end()),
                                        box_obstacles[size_t(index)], "box_obstacle", index);
    co_return ok;
}

QCoro::Task<bool> ObstacleBase::set_cylinder_obstacle(int index, Point point1, Point point2, double radius)
{
    if (index < 0 || index >= SLOT_COUNT) {
        const std::string text = fmt::format("Invalid cylinder index: {}", index);
        logger()->warn("{}", text);
        throw std::invalid_argument(text);
    }
    // The order is fixed: first point, second point, radius last. The two points are sent in the
    // order given, without the sorting that boxes get.
    const FloatValues values{point1[0], point1[1], point1[2], point2[0], point2[1], point2[2], radius};
    const bool ok = co_await write_slot(id(PacketID::KM_CYLINDER_OBSTACLE_00) + index, values,
                                        cylinder_obstacles[size_t(index)], "cylinder obstacle", index);
    co_return ok;
}

// Clearing is an ordinary write of a box whose corners are both default points. After a successful
// write the Observable holds that box and is not empty; an empty Observable means the slot's
// content is unknown.
QCoro::Task<bool> ObstacleBase::clear_box_obstacle(int index) { return set_box_obstacle(index, {}, {}); }

QCoro::Task<bool> ObstacleBase::clear_cylinder_obstacle(int index)
{
    return set_cylinder_obstacle(index, {}, {}, 0.0);
}

// Clears the slots of one kind in turn, with the member pointer choosing boxes or cylinders. With
// factory set it starts at slot 0, otherwise at FIRST_USER_SLOT, leaving the lower slots alone.
QCoro::Task<bool> ObstacleBase::clear_slots(bool factory, QCoro::Task<bool> (ObstacleBase::*clear)(int))
{
    const QPointer<Device> alive(&device());
    bool all = true;
    for (int i = factory ? 0 : FIRST_USER_SLOT; i < SLOT_COUNT; ++i) {
        if (!alive)
            co_return false;
        // The wait stands on the left of && on purpose: with the operands swapped, one failure
        // would stop the remaining slots from being cleared. If slot 3 fails, slot 4 is still
        // written and the final result is false.
        all = (co_await (this->*clear)(i)) && all;
    }
    co_return all;
}

QCoro::Task<bool> ObstacleBase::clear_box_obstacles(bool factory)
{
    return clear_slots(factory, &ObstacleBase::clear_box_obstacle);
}

QCoro::Task<bool> ObstacleBase::clear_cylinder_obstacles(bool factory)
{
    return clear_slots(factory, &ObstacleBase::clear_cylinder_obstacle);
}

QCoro::Task<bool> ObstacleBase::clear_all_obstacles(bool factory)
{
    const QPointer<Device> alive(&device());
    // The outcome is kept and not acted on, so cylinders are cleared even when a box could not be.
    // Only the loss of the device ends the work early.
    const bool boxes = co_await clear_box_obstacles(factory);
    if (!alive)
        co_return false;
    const bool cylinders = co_await clear_cylinder_obstacles(factory);
    co_return boxes && cylinders;
}

// Forgets the cached obstacles and sends nothing, so obstacles stay on the device.
// clear_all_obstacles is the call that changes the device.
void ObstacleBase::clear_parameters()
{
    for (auto &b : box_obstacles)
        b.reset();
    for (auto &c : cylinder_obstacles)
        c.reset();
}

// --- AdvancedJoint ------------------------------------------------------------------------------

AdvancedJoint::AdvancedJoint(PacketConnection *connection, int device_id, QObject *parent)
    : Device(connection, device_id, parent), joint(add_capability<Joint>()), presets(add_capability<PosPresetDevice>()),
      end_effector(add_capability<EndEffector>()), climate(add_capability<ClimateDevice>())
{
    name = joint_letter(device_id);
    register_property("default_operating_mode", default_operating_mode);
    std::vector<std::string> attachments;
    for (int i = 0; i < LINK_ATTACHMENT_COUNT; ++i) {
        attachments.push_back(slot_name("link_attachment_", i));
        register_property(attachments.back(), link_attachments[size_t(i)]);
    }
    // The attachments share one getter, registered after the loop because it needs the finished
    // list of names.
    register_getter(attachments, [this] { return get_link_attachments(); });
}

QCoro::Task<std::optional<int>> AdvancedJoint::get_default_operating_mode()
{
    return fetch(*this, id(PacketID::DEFAULT_OPERATING_MODE), default_operating_mode, whole_first);
}

// get_default_operating_mode is handed over as the means to read the mode again, so the cached
// mode can be refreshed from the device when the write does not succeed.
QCoro::Task<bool> AdvancedJoint::set_default_operating_mode(int mode, double timeout, int attempts)
{
    const PacketValue value = PacketValue::ints({mode});
    const bool ok = co_await write_or_reread(
        *this, id(PacketID::DEFAULT_OPERATING_MODE), value, default_operating_mode, mode,
        [this] { return get_default_operating_mode(); }, timeout, attempts);
    co_return ok;
}

QCoro::Task<std::optional<FloatValues>> AdvancedJoint::get_link_attachment(int index)
{
    return fetch_slot(*this, index, link_attachments, id(PacketID::LINK_ATTACHMENT_0),
                      "Invalid link_attachment index ", seven_values);
}

// Uses set2 and not set because the data of a failed write is needed too. A bad index gives false
// with a warning, not an exception.
QCoro::Task<bool> AdvancedJoint::set_link_attachment(int index, FloatValues values)
{
    if (!slot_index_ok(index, LINK_ATTACHMENT_COUNT, "Invalid link_attachment index "))
        co_return false;
    const QPointer<Device> alive(this);
    const SetResult result = co_await set2(id(PacketID::LINK_ATTACHMENT_0) + index, float_packet(values));
    if (!alive)
        co_return false;
    // Taken only after the pointer test, since the array belongs to this object.
    auto &slot = link_attachments[size_t(index)];
    if (result.success) {
        // The packet carries the list as given, but the cached copy is limited to
        // LINK_ATTACHMENT_VALUES. A shorter list is cached as it is.
        FloatValues kept = values;
        if (kept.size() > LINK_ATTACHMENT_VALUES)
            kept.resize(LINK_ATTACHMENT_VALUES);
        slot = kept;
    } else {
        // After a failure the slot follows the data that came back. If that is missing or too
        // short, the slot becomes empty and does not keep its former value.
        store_slot(slot, result.data, LINK_ATTACHMENT_VALUES);
    }
    co_return result.success;
}

QCoro::Task<> AdvancedJoint::get_link_attachments()
{
    const QPointer<Device> alive(this);
    for (int i = 0; i < LINK_ATTACHMENT_COUNT && alive; ++i)
        co_await get_link_attachment(i);
}

void AdvancedJoint::clear_parameters()
{
    // The base class clears its own state first. The capabilities keep their own Observables and
    // are cleared one by one, so a newly added capability needs a line here.
    Device::clear_parameters();
    for (auto &a : link_attachments)
        a.reset();
    presets.clear_parameters();
    end_effector.clear_parameters();
    climate.clear_parameters();
    joint.clear_parameters();
}

// --- BaseCommsDevice ----------------------------------------------------------------------------

BaseCommsDevice::BaseCommsDevice(PacketConnection *connection, int device_id, QObject *parent)
    : Device(connection, device_id, parent), mounting(add_capability<MountingBase>()),
      preset_names(add_capability<PosPresetNameDevice>()), climate(add_capability<ClimateDevice>())
{
    name = QStringLiteral("Base");
    register_property("ip_address", ip_address);
    register_property("udp_port", udp_port);
    // These six names belong to the fields of a single ETH_PARAMETERS packet. The vector is used
    // both for the properties and for the one getter that fills all of them; its order must match
    // the indices used below.
    const std::vector<std::string> eth{"eth_parameters_mac_address", "eth_parameters_ip_address",
                                       "eth_parameters_subnet",      "eth_parameters_gateway",
                                       "eth_parameters_dns",         "eth_parameters_dhcp_mode"};
    register_property(eth[0], eth_parameters_mac_address);
    register_property(eth[1], eth_parameters_ip_address);
    register_property(eth[2], eth_parameters_subnet);
    register_property(eth[3], eth_parameters_gateway);
    register_property(eth[4], eth_parameters_dns);
    register_property(eth[5], eth_parameters_dhcp_mode);
    for (int i = 0; i < SOCKET_COUNT; ++i)
        register_property(fmt::format("eth_socket_{}_parameters", i), eth_socket_parameters[size_t(i)]);
    register_property("serial_number_ascii", serial_number_ascii);

    register_getter({"ip_address"}, [this] { return discard(get_ip_address()); });
    register_getter({"udp_port"}, [this] { return discard(get_udp_port()); });
    register_getter(eth, [this] { return discard(get_eth_parameters()); });
    register_getter({"eth_socket_0_parameters"}, [this] { return discard(get_eth_socket_0_parameters()); });
}

QCoro::Task<std::optional<QString>> BaseCommsDevice::get_ip_address()
{
    auto read = co_await fetch(*this, id(PacketID::ETH_IP_ADDRESS), ip_address,
                               [](const std::optional<PacketValue> &reply) -> std::optional<QString> {
                                   const auto values = float_values(reply);
                                   // ip_text yields an optional itself, so both a missing reply
                                   // and a list without a usable address can end as nullopt.
                                   return values ? slot_values::ip_text(*values) : std::nullopt;
                               });
    co_return read;
}

// Turns the text into four numbers and leaves the sending to set_ip_address_int. Text that cannot
// be parsed is logged and nothing is sent.
QCoro::Task<bool> BaseCommsDevice::set_ip_address_string(QString text)
{
    const auto address = slot_values::parse_ip_address(text);
    if (!address) {
        logger()->info("set_ip_address_string {} Incorrect format", text.toStdString());
        co_return false;
    }
    const bool ok = co_await set_ip_address_int(IntValues(address->begin(), address->end()));
    co_return ok;
}

QCoro::Task<bool> BaseCommsDevice::set_ip_address_int(IntValues address)
{
    // Demands four numbers from 0 to 255, so 192, 168, 1, 256 is refused before anything is sent.
    if (address.size() != 4 || std::any_of(address.begin(), address.end(), [](int v) { return v < 0 || v > 255; }))
        co_return false;
    // The text for the cache is dereferenced without a test, which relies on the check above
    // having let through only complete addresses. Loosening that check would break this line.
    const bool ok = co_await write_or_none(*this, id(PacketID::ETH_IP_ADDRESS), int_packet(address), ip_address,
                                           *slot_values::ip_text(FloatValues(address.begin(), address.end())));
    co_return ok;
}

QCoro::Task<std::optional<int>> BaseCommsDevice::get_udp_port()
{
    auto read = co_await fetch(*this, id(PacketID::ETH_PORT), udp_port, whole_first);
    co_return read;
}

QCoro::Task<bool> BaseCommsDevice::set_udp_port(int port)
{
    // port_bytes serves only as the range check here; its bytes are not used, because this packet
    // carries the port as one number.
    if (!slot_values::port_bytes(port)) {
        logger()->warn("Invalid port {}", port);
        co_return false;
    }
    // A float holds whole numbers exactly up to 16777216, so a 16-bit port such as 65535 arrives
    // unchanged.
    const PacketValue value = PacketValue::floats({float(port)});
    const bool ok = co_await write_or_none(*this, id(PacketID::ETH_PORT), value, udp_port, port);
    co_return ok;
}

// Splits the packet into its fields, all or nothing: a missing list or one of another length
// clears all six Observables, so fields from different replies are not mixed. The MAC comes first,
// then four addresses of four numbers each at 6, 10, 14 and 18, and the DHCP mode at 22, since 18
// + 4 = 22.
void BaseCommsDevice::store_eth_parameters(const std::optional<IntValues> &values)
{
    if (!values || values->size() != ETH_PARAMETER_VALUES) {
        eth_parameters_mac_address.reset();
        eth_parameters_ip_address.reset();
        eth_parameters_subnet.reset();
        eth_parameters_gateway.reset();
        eth_parameters_dns.reset();
        eth_parameters_dhcp_mode.reset();
        return;
    }
    const IntValues &v = *values;
    // ip_text takes a list of floats and a start offset, so the whole packet is converted once and
    // read at four places.
    const FloatValues f(v.begin(), v.end());
    eth_parameters_mac_address = IntValues(v.begin(), v.begin() + MAC_VALUES);
    eth_parameters_ip_address = slot_values::ip_text(f, 6);
    eth_parameters_subnet = slot_values::ip_text(f, 10);
    eth_parameters_gateway = slot_values::ip_text(f, 14);
    eth_parameters_dns = slot_values::ip_text(f, 18);
    eth_parameters_dhcp_mode = v[22];
}

// Fills the six Observables from one reply and reports whether it had the full length. After a
// false result from a living device they are empty.
QCoro::Task<bool> BaseCommsDevice::get_eth_parameters()
{
    const QPointer<Device> alive(this);
    const auto values = int_values(co_await request(id(PacketID::ETH_PARAMETERS)));
    if (!alive)
        co_return false;
    store_eth_parameters(values);
    co_return values && values->size() == ETH_PARAMETER_VALUES;
}

// Replaces the whole Ethernet block in one write. Every argument is checked before anything is
// sent, so a bad gateway cannot leave the device with only a new address.
QCoro::Task<bool> BaseCommsDevice::set_ethernet_parameters(IntValues mac, QString ip, QString subnet, QString gateway,
                                                           QString dns, int dhcp_mode)
{
    if (mac.size() != MAC_VALUES) {
        logger()->warn("Invalid mac_address_length: {}", mac.size());
        co_return false;
    }
    if (std::any_of(mac.begin(), mac.end(), [](int v) { return v < 0 || v > 255; })) {
        logger()->warn("Invalid mac_address: {}", fmt::join(mac, ", "));
        co_return false;
    }
    if (dhcp_mode < 0 || dhcp_mode > 255) {
        logger()->warn("Invalid dhcp_mode: {}", dhcp_mode);
        co_return false;
    }
    IntValues payload = mac;
    // The order of this list is the order in the packet and must match the offsets in
    // store_eth_parameters: address, subnet, gateway, DNS.
    for (const QString &address : {ip, subnet, gateway, dns}) {
        const auto parsed = slot_values::parse_ip_address(address);
        if (!parsed) {
            logger()->info("set_ethernet_parameters {} Incorrect format", address.toStdString());
            co_return false;
        }
        payload.insert(payload.end(), parsed->begin(), parsed->end());
    }
    payload.push_back(dhcp_mode);
    const QPointer<Device> alive(this);
    const bool ok = co_await set(id(PacketID::ETH_PARAMETERS), int_packet(payload));
    if (!alive)
        co_return false;
    // A confirmed payload goes through the same splitting as a reply. After a failure the device's
    // state is unknown, so all six fields are cleared, and no new read is made here.
    store_eth_parameters(ok ? std::optional(payload) : std::nullopt);
    co_return ok;
}

// Changes three fields of a block that can only be written whole. MAC, DNS and DHCP mode are taken
// from the cache and written back as they were.
QCoro::Task<bool> BaseCommsDevice::set_eth_parameters_ip_subnet_and_gateway(QString ip, QString subnet,
                                                                            QString gateway)
{
    // The device is asked only if one of the three fields to be preserved is missing; otherwise
    // the cached ones are used without checking them again.
    if (!eth_parameters_mac_address.has_value() || !eth_parameters_dns.has_value() ||
        !eth_parameters_dhcp_mode.has_value()) {
        const QPointer<Device> alive(this);
        const bool read = co_await get_eth_parameters();
        if (!alive)
            co_return false;
        if (!read) {
            logger()->warn("Unable to get ethernet_parameters");
            co_return false;
        }
    }
    // The cached values are passed by value, so the called function has its own copies and is not
    // affected when store_eth_parameters later overwrites or clears these Observables.
    const bool ok = co_await set_ethernet_parameters(*eth_parameters_mac_address.get(), ip, subnet, gateway,
                                                     *eth_parameters_dns.get(), *eth_parameters_dhcp_mode.get());
    co_return ok;
}

QCoro::Task<bool> BaseCommsDevice::get_eth_socket_parameters(int index)
{
    if (!slot_index_ok(index, SOCKET_COUNT, "Invalid eth_socket index "))
        co_return false;
    const auto read =
        co_await fetch(*this, id(PacketID::ETH_SOCKET_0_PARAMETERS) + index, eth_socket_parameters[size_t(index)], int_values);
    co_return read.has_value();
}

// Changes only the port inside a socket's parameter list, by reading the list, replacing two
// entries and writing it back whole. The port is a long long, so an oversized number reaches the
// range check without being narrowed first.
QCoro::Task<bool> BaseCommsDevice::set_eth_socket_parameters_port(int index, long long port)
{
    if (!slot_index_ok(index, SOCKET_COUNT, "Invalid eth_socket index "))
        co_return false;
    const auto bytes = slot_values::port_bytes(port);
    if (!bytes) {
        logger()->warn("Invalid port {}", port);
        co_return false;
    }
    const QPointer<Device> alive(this);
    if (!eth_socket_parameters[size_t(index)].has_value()) {
        const bool read = co_await get_eth_socket_parameters(index);
        if (!alive || !read)
            co_return false;
    }
    // Works on a copy, so the Observable keeps the old list until the outcome of the write is
    // known.
    IntValues values = *eth_socket_parameters[size_t(index)].get();
    // The port sits at indices 2 and 3, so at least four entries are needed. A shorter list is
    // refused and not extended, because its other fields would have to be invented.
    if (values.size() < 4) {
        logger()->warn("eth_socket {} parameters are too short to hold a port: {}", index, fmt::join(values, ", "));
        co_return false;
    }
    values[2] = (*bytes)[0];
    values[3] = (*bytes)[1];
    const bool ok = co_await write_or_none(*this, id(PacketID::ETH_SOCKET_0_PARAMETERS) + index, int_packet(values),
                                           eth_socket_parameters[size_t(index)], values);
    co_return ok;
}

// Keeps the serial number as a list of character codes and does not turn it into text.
QCoro::Task<std::optional<IntValues>> BaseCommsDevice::get_serial_num_ascii(double timeout, int attempts)
{
    auto read = co_await fetch(*this, id(PacketID::SERIAL_NUM_ASCII), serial_number_ascii, int_values, timeout, attempts);
    co_return read;
}

QCoro::Task<bool> BaseCommsDevice::set_serial_num_ascii(IntValues codes, double timeout, int attempts)
{
    // Each code must fit in one byte, so 256 is refused. An empty list passes this test and is
    // sent as it is.
    if (std::any_of(codes.begin(), codes.end(), [](int v) { return v < 0 || v > 255; })) {
        logger()->warn("Invalid serial number characters: {}", fmt::join(codes, ", "));
        co_return false;
    }
    // The Observable is not changed by this write; get_serial_num_ascii is what brings the cached
    // codes up to date.
    const SetResult result = co_await set2(id(PacketID::SERIAL_NUM_ASCII), int_packet(codes), timeout, attempts);
    co_return result.success;
}

void BaseCommsDevice::clear_parameters()
{
    Device::clear_parameters();
    ip_address.reset();
    udp_port.reset();
    // Passing nullopt clears all six Ethernet fields by the same path that a failed read takes, so
    // the list of fields is kept in one place.
    store_eth_parameters(std::nullopt);
    for (auto &s : eth_socket_parameters)
        s.reset();
    mounting.clear_parameters();
    preset_names.clear_parameters();
    climate.clear_parameters();
}
