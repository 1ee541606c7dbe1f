/*
 * Drives the parts of a master arm over a packet connection: handle, rotating joints and base. A
 * getter awaits a request, converts the reply and keeps it in an observable field, so later code
 * can read the last known value without asking again. The base sends its options and per-channel
 * lists as whole packets, so changing one entry means reading the rest first, editing a copy and
 * writing everything back. Zeroing a joint runs as a fixed sequence through factory mode. The
 * coroutines may resume after their device is gone, which is why many hold a QPointer to it and
 * test that before touching fields.
 */
#include "products/master_arm/ma_devices.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"

#include <QPointer>

#include <cmath>
#include <cstdlib>

namespace {
auto log() { return getLogger("master_arm"); }
constexpr int pid(PacketID p) { return int(p); }

// Only declared here, so an element type without a specialization below fails to link instead of
// converting in some default way.
template <typename T>
std::vector<T> values_of(const PacketValue &v);
template <>
std::vector<double> values_of<double>(const PacketValue &v) { return v.to_doubles(); }
template <>
std::vector<int> values_of<int>(const PacketValue &v)
{
    std::vector<int> out;
    // Rounds to the nearest integer, since a plain cast would cut 2.9999 down to 2 where 3 was
    // meant.
    for (double d : v.to_doubles())
        out.push_back(int(std::lround(d)));
    return out;
}
// The element type picks the packet's number format: int vectors go out as integers, other types
// as floats. A list's type argument therefore also decides how it is sent.
template <typename T>
PacketValue packet_of(const std::vector<T> &v)
{
    if constexpr (std::is_same_v<T, int>)
        return PacketValue::ints_of(v);
    else
        return PacketValue::floats_of(v);
}
} // namespace

MAEnd::MAEnd(PacketConnection *connection, int device_id, QObject *parent) : Device(connection, device_id, parent)
{
    name = QStringLiteral("Handle");
}

MARotate::MARotate(PacketConnection *connection, int device_id, QObject *parent) : Device(connection, device_id, parent)
{
    // The low four bits of the id select the letter, counting from 1: id 0x01 gives "A", and 0x12
    // gives 2, so "B".
    name = QString(QChar('A' + (device_id & 15) - 1));
}

QCoro::Task<std::optional<int>> MARotate::get_icmu_direction()
{
    // Becomes null if the joint is deleted while the request is pending. The test after the await
    // must come before any field is written.
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::ICMU_PARAMETERS));
    if (!alive || !reply)
        co_return std::nullopt;
    icmu_direction = int(std::lround(reply->to_doubles().front()));
    co_return icmu_direction.get();
}

QCoro::Task<std::optional<double>> MARotate::get_position_scale()
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::POSITION_PARAMETERS));
    // Without a reply the previous scale stays in the field; only the return value tells the
    // caller that this read failed.
    if (!alive || !reply)
        co_return std::nullopt;
    position_scale = reply->to_doubles().front();
    co_return position_scale.get();
}

// Enters factory mode, reads the encoder parameters, writes them back with the second value set to
// 1, then saves. The result returned is that of the parameter write, so a failed save does not
// show in it. A default SetResult means the sequence ended before the write.
QCoro::Task<SetResult> MARotate::zero_joint(double timeout, int attempts)
{
    const QPointer<Device> alive(this);
    co_await set_mode(Mode::FACTORY, timeout, attempts);
    if (!alive)
        co_return SetResult{};
    auto params = co_await request(pid(PacketID::ICMU_PARAMETERS), timeout, attempts);
    if (!alive)
        co_return SetResult{};
    if (!params) {
        // Never leave the joint in factory mode because the board did not answer.
        log()->warn("Could not read the encoder parameters of {}: joint not zeroed", name.toStdString());
        co_await set_mode(Mode::STANDBY, timeout, attempts);
        co_return SetResult{};
    }
    // The write carries the direction along with the second value, so the joint's present
    // direction is read first and sent back unchanged: a reply starting with -1.0 leads to {-1,
    // 1}.
    const int direction = int(std::lround(params->to_doubles().front()));
    PacketValue zero = PacketValue::ints({direction, 1});
    SetResult written = co_await set2(pid(PacketID::ICMU_PARAMETERS), std::move(zero), timeout, attempts);
    if (!alive)
        co_return written;
    const bool saved = co_await factory_save(timeout, attempts);
    if (!alive)
        co_return written;
    // A failed save would otherwise leave the joint in factory mode, so standby is requested
    // explicitly.
    if (!saved)
        co_await set_mode(Mode::STANDBY, timeout, attempts);
    co_return written;
}

void MARotate::clear_parameters()
{
    Device::clear_parameters();
    icmu_direction.reset();
    position_scale.reset();
    device_type.reset();
}

MABase::MABase(PacketConnection *connection, int device_id, QObject *parent) : Device(connection, device_id, parent)
{
    name = QStringLiteral("Base");
    // The supply voltage is watched by heartbeat (the health card polls it at 1 Hz).
    register_property("supply_voltage", supply_voltage);
    // Packets reach this handler with the sender's id, so those of other devices are skipped, as
    // are packets without values, for which front() would be invalid.
    register_packet_property("supply_voltage", pid(PacketID::SUPPLY_VOLTAGE),
                             [this](int id, int, const PacketValue &data) {
                                 const auto values = data.to_doubles();
                                 if (id == this->device_id() && !values.empty())
                                     supply_voltage = values.front();
                             });
}

// Besides storing the number, derives num_functions from it. With no reply num_functions returns
// to its default, while model_number keeps what it held.
QCoro::Task<std::optional<int>> MABase::get_model_number()
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::MODEL_NUMBER));
    if (!alive)
        co_return std::nullopt;
    if (!reply) {
        num_functions = DEFAULT_NUM_FUNCTIONS;
        co_return std::nullopt;
    }
    const int model = int(std::lround(reply->to_doubles().front()));
    model_number = model;
    // Strips digits from the right until the leading one is left: 7203 becomes 720, 72, then 7, so
    // num_functions is 7. The absolute value lets a negative number end the loop on a proper digit
    // too.
    int digit = std::abs(model);
    while (digit >= 10)
        digit /= 10;
    num_functions = digit;
    co_return model;
}

// Spreads the option array over the separate fields, or empties all of them when given nothing.
// The index order here must match the array built in write_options. Entries after index 7 are not
// kept.
void MABase::store_options(const std::optional<Options> &v)
{
    if (!v) {
        jaw_velocity_axis.reset();
        jaw_x_enabled_in_pause_mode.reset();
        jaw_y_enabled_in_pause_mode.reset();
        pos_preset_device.reset();
        default_pause_mode.reset();
        button_b_fn.reset();
        button_c_fn.reset();
        enable_zeroing.reset();
        return;
    }
    jaw_velocity_axis = (*v)[0];
    jaw_x_enabled_in_pause_mode = (*v)[1] != 0;
    jaw_y_enabled_in_pause_mode = (*v)[2] != 0;
    pos_preset_device = (*v)[3];
    default_pause_mode = (*v)[4];
    button_b_fn = (*v)[5];
    button_c_fn = (*v)[6];
    enable_zeroing = (*v)[7];
}

QCoro::Task<std::optional<MABase::Options>> MABase::get_options()
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::HC_BASE_OPTIONS));
    if (!alive)
        co_return std::nullopt;
    const auto values = reply ? values_of<int>(*reply) : std::vector<int>{};
    // A missing or short reply clears the cached options, so stale values are not mistaken for the
    // base's current ones. The check also keeps copy_n from reading past the end; extra values in
    // a longer reply are dropped.
    if (values.size() < OPTION_COUNT) {
        store_options(std::nullopt);
        co_return std::nullopt;
    }
    Options out{};
    std::copy_n(values.begin(), OPTION_COUNT, out.begin());
    store_options(out);
    co_return out;
}

// Sends the array only. The cached fields are left alone, and write_options updates them once the
// write has succeeded.
QCoro::Task<SetResult> MABase::set_options(Options values)
{
    auto r = co_await set2(pid(PacketID::HC_BASE_OPTIONS), PacketValue::ints_of(values));
    co_return r;
}

// Changes the preset device, the pause mode or both; an empty argument keeps the current value.
// Gives true when written, false when the current options could not be read, and nothing when the
// write failed or the base was deleted.
QCoro::Task<std::optional<bool>> MABase::write_options(std::optional<int> preset, std::optional<int> mode)
{
    const QPointer<Device> alive(this);
    // An option being replaced need not be known beforehand, so the preset and mode count as known
    // when the caller supplies them. With everything known, the extra read is skipped.
    const bool others_known = jaw_velocity_axis.has_value() && jaw_x_enabled_in_pause_mode.has_value() &&
                              jaw_y_enabled_in_pause_mode.has_value() && button_b_fn.has_value() &&
                              button_c_fn.has_value() && enable_zeroing.has_value() &&
                              (preset || pos_preset_device.has_value()) && (mode || default_pause_mode.has_value());
    if (!others_known) {
        const auto read = co_await get_options();
        if (!alive)
            co_return std::nullopt;
        if (!read) {
            log()->warn("Could not set pause_mode");
            co_return false;
        }
    }
    // The packet replaces all options at once, so the untouched ones are filled in from the
    // fields. With preset 3 cached, set_pause_mode(2) sends 3 at index 3 and 2 at index 4.
    Options v{jaw_velocity_axis.get().value_or(0),
              jaw_x_enabled_in_pause_mode.get().value_or(false) ? 1 : 0,
              jaw_y_enabled_in_pause_mode.get().value_or(false) ? 1 : 0,
              preset.value_or(pos_preset_device.get().value_or(0)),
              mode.value_or(default_pause_mode.get().value_or(0)),
              button_b_fn.get().value_or(1),
              button_c_fn.get().value_or(2),
              enable_zeroing.get().value_or(0),
              0,
              0};
    const SetResult r = co_await set_options(v);
    if (!alive || !r.success)
        co_return std::nullopt;
    // Reached only after a successful write, so a failed one leaves the fields at their earlier
    // values.
    store_options(v);
    co_return true;
}

QCoro::Task<std::optional<bool>> MABase::set_preset_device(int device_id)
{
    auto r = co_await write_options(device_id, std::nullopt);
    co_return r;
}
QCoro::Task<std::optional<bool>> MABase::set_pause_mode(int mode)
{
    auto r = co_await write_options(std::nullopt, mode);
    co_return r;
}
QCoro::Task<std::optional<bool>> MABase::set_pos_preset_device_and_default_pause_mode(int device_id, int mode)
{
    auto r = co_await write_options(device_id, mode);
    co_return r;
}

// Shared reader of the per-channel lists. A reply shorter than CHANNELS is refused and leaves the
// target as it was, unlike get_options, which clears its fields; a longer one is cut to CHANNELS.
template <typename T>
QCoro::Task<std::optional<std::vector<T>>> MABase::read_list(int packet_id, Observable<std::vector<T>> &target)
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(packet_id);
    if (!alive || !reply)
        co_return std::nullopt;
    auto values = values_of<T>(*reply);
    if (values.size() < CHANNELS)
        co_return std::nullopt;
    values.resize(CHANNELS);
    target = values;
    co_return values;
}

// Shared writer of the per-channel lists. A list of the wrong length is refused before anything is
// sent. The values are taken by copy so that they outlive the await and can be stored afterwards.
template <typename T>
QCoro::Task<bool> MABase::write_list(int packet_id, Observable<std::vector<T>> &target, std::vector<T> values)
{
    if (values.size() != CHANNELS)
        co_return false;
    const QPointer<Device> alive(this);
    const bool ok = co_await set(packet_id, packet_of(values));
    // The target is a field of this base, so it may be touched only while the base exists, and it
    // changes only once the write has succeeded.
    if (alive && ok)
        target = values;
    co_return ok;
}

QCoro::Task<std::optional<std::vector<int>>> MABase::get_external_device_ids()
{
    auto r = co_await read_list<int>(pid(PacketID::HC_BASE_EXT_DEVICE_IDS), external_device_ids);
    co_return r;
}
QCoro::Task<bool> MABase::set_external_device_ids(std::vector<int> ids)
{
    auto r = co_await write_list<int>(pid(PacketID::HC_BASE_EXT_DEVICE_IDS), external_device_ids, std::move(ids));
    co_return r;
}
// Replaces one channel's id by rewriting the whole list: with {1, 2, 3, ...}, index 1 and id 9
// send {1, 9, 3, ...}.
QCoro::Task<bool> MABase::set_external_device_id(int index, int device_id)
{
    if (!external_device_ids.has_value())
        co_await get_external_device_ids();
    // Still empty here means the read above failed. Writing then would need invented ids for the
    // other channels, so nothing is sent.
    if (!external_device_ids.has_value() || index < 0 || index >= CHANNELS)
        co_return false;
    // Edits a copy, so observers of the field see no new id until the base has accepted it.
    auto ids = *external_device_ids.get();
    ids[index] = device_id;
    auto r = co_await set_external_device_ids(ids);
    co_return r;
}
QCoro::Task<std::optional<std::vector<double>>> MABase::get_velocity_scale()
{
    auto r = co_await read_list<double>(pid(PacketID::HC_BASE_VELOCITY_SCALE), velocity_scale);
    co_return r;
}
QCoro::Task<bool> MABase::set_velocity_scale(std::vector<double> scale)
{
    auto r = co_await write_list<double>(pid(PacketID::HC_BASE_VELOCITY_SCALE), velocity_scale, std::move(scale));
    co_return r;
}
// Same read, edit and write back as for the external ids; the list is requested only when it is
// not yet cached.
QCoro::Task<bool> MABase::set_velocity_scale_index(int index, double value)
{
    if (!velocity_scale.has_value())
        co_await get_velocity_scale();
    // The index is tested after the read, so a bad index can still cost one request, but it never
    // leads to a write.
    if (!velocity_scale.has_value() || index < 0 || index >= CHANNELS)
        co_return false;
    auto scale = *velocity_scale.get();
    scale[index] = value;
    auto r = co_await set_velocity_scale(scale);
    co_return r;
}
QCoro::Task<std::optional<std::vector<double>>> MABase::get_position_scale()
{
    auto r = co_await read_list<double>(pid(PacketID::HC_BASE_POSITION_SCALE), position_scale);
    co_return r;
}
QCoro::Task<bool> MABase::set_position_scale(std::vector<double> scale)
{
    auto r = co_await write_list<double>(pid(PacketID::HC_BASE_POSITION_SCALE), position_scale, std::move(scale));
    co_return r;
}
// Valid indexes run from 0 to CHANNELS - 1. The other channels are sent with their cached scales.
QCoro::Task<bool> MABase::set_positions_scale_index(int index, double value)
{
    if (!position_scale.has_value())
        co_await get_position_scale();
    if (!position_scale.has_value() || index < 0 || index >= CHANNELS)
        co_return false;
    auto scale = *position_scale.get();
    scale[index] = value;
    auto r = co_await set_position_scale(scale);
    co_return r;
}

QCoro::Task<std::optional<int>> MABase::get_default_operating_mode()
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::DEFAULT_OPERATING_MODE));
    if (!alive || !reply)
        co_return std::nullopt;
    default_operating_mode = int(std::lround(reply->to_doubles().front()));
    co_return default_operating_mode.get();
}
QCoro::Task<bool> MABase::set_default_operating_mode(int mode)
{
    const QPointer<Device> alive(this);
    PacketValue value = PacketValue::ints({mode});
    const bool ok = co_await set(pid(PacketID::DEFAULT_OPERATING_MODE), std::move(value));
    // The field follows the base: a refused or unanswered write leaves the old mode in place.
    if (alive && ok)
        default_operating_mode = mode;
    co_return ok;
}

// Keeps the codes as the base sent them, with no check on how many there are.
QCoro::Task<std::optional<std::vector<int>>> MABase::get_serial_num_ascii(double timeout, int attempts)
{
    const QPointer<Device> alive(this);
    auto reply = co_await request(pid(PacketID::SERIAL_NUM_ASCII), timeout, attempts);
    if (!alive || !reply)
        co_return std::nullopt;
    serial_number_ascii = values_of<int>(*reply);
    co_return serial_number_ascii.get();
}
// Does not touch serial_number_ascii, which keeps the last codes read until get_serial_num_ascii
// runs again.
QCoro::Task<bool> MABase::set_serial_num_ascii(std::vector<int> codes)
{
    const SetResult r = co_await set2(pid(PacketID::SERIAL_NUM_ASCII), PacketValue::ints_of(codes));
    co_return r.success;
}

QCoro::Task<SetResult> MABase::switch_to_hid()
{
    PacketValue hid = PacketValue::ints({8});
    auto r = co_await set2(pid(PacketID::DEVICE_TYPE), std::move(hid));
    co_return r;
}

QString MABase::get_port_serial_number()
{
    // Cleared first, so that a failed lookup gives an empty string and not the serial number of a
    // port used earlier.
    port_serial_number.clear();
    // Only a CommConnection has a serial port to look up. For another kind of connection the cast
    // gives null and the lookup ends here.
    const auto *comm = dynamic_cast<const CommConnection *>(connection());
    if (!comm || comm->serial_port.isEmpty())
        return port_serial_number;
    if (const auto entry = get_serial_device_matching_port(station_port_lister()(), comm->serial_port))
        port_serial_number = entry->serial_number;
    return port_serial_number;
}

// Forgets what was read from the base. num_functions goes back to its default instead of becoming
// empty, so it can always be used as a number.
void MABase::clear_parameters()
{
    model_number.reset();
    num_functions = DEFAULT_NUM_FUNCTIONS;
    store_options(std::nullopt);
    position_scale.reset();
    velocity_scale.reset();
    default_operating_mode.reset();
    external_device_ids.reset();
    supply_voltage.reset();
    Device::clear_parameters();
}
