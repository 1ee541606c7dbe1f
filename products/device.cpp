/*
 * Keeps the state of one board on a packet connection: it requests and sets values with retries,
 * routes incoming packets to callbacks, and runs loops that watch the run time and refill empty
 * properties. Properties, getters and packet callbacks are found by name in tables, which the
 * binding methods work from. Registrations are kept here and linked to the current connection and
 * id, so changing either one moves them. Coroutines hold a QPointer to the device and test it
 * after a wait, because the device may be deleted while they are suspended.
 */
#include "products/device.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"
#include "products/counted_save.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const HC_Core::hc_logging::Logger &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("products.device");
    return logger;
}

std::chrono::milliseconds to_ms(DeviceClock::Seconds s)
{
    // Rounds to the nearest millisecond, so 0.0004 s becomes 0 and 0.0006 s becomes 1; a negative
    // duration becomes 0.
    return std::chrono::milliseconds(std::max<long long>(0, std::llround(s.count() * 1000.0)));
}

// A reply without values is no reply: nothing may be read out of it.
std::optional<PacketValue> non_empty(PacketValue value)
{
    if (value.size() == 0)
        return std::nullopt;
    return value;
}

std::string join_values(const PacketValue &data)
{
    std::string out;
    for (double v : data.to_doubles()) {
        if (!out.empty())
            out += ',';
        out += fmt::format("{}", v);
    }
    return "[" + out + "]";
}

// Sets an integer value on the board and keeps what the board then holds: the new value when it
// confirmed it, else the value it answered with (the cached one stays when it answered nothing).
QCoro::Task<bool> set_int_value(Device *device, Observable<int> Device::*value, PacketID packet, int new_value,
                                double timeout, int attempts)
{
    const QPointer<Device> self(device);
    // Built outside the co_await: g++ 12 cannot keep an initializer list alive across it.
    PacketValue data = PacketValue::ints(PacketValue::IntList{new_value});
    const SetResult result = co_await device->set2(int(packet), std::move(data), timeout, attempts);
    // The caller gets the result even when the device went during the exchange, but nothing is
    // stored then, because the member pointer would reach into a destroyed object.
    if (!self)
        co_return result.success;
    // For example, when asking for 3: a confirmation stores 3, an answer of 2 stores 2 and returns
    // false, and silence leaves the old value. front() has a value to read because set2() drops
    // empty answers.
    if (result.success)
        self.data()->*value = new_value;
    else if (result.data)
        self.data()->*value = int(result.data->to_doubles().front());
    co_return result.success;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Clock

DeviceClock DeviceClock::system()
{
    return DeviceClock{
        [] { return Clock::now(); },
        [](hc::CancellationToken token, Seconds duration) -> QCoro::Task<bool> {
            const bool slept = co_await hc::TimerSleep(to_ms(duration), token);
            co_return slept;
        },
    };
}

// ---------------------------------------------------------------------------------------------
// Capabilities

void DeviceCapability::add_property(std::string name, ObservableBase &value)
{
    // The table keeps the value's address, not a copy, so the value must live as long as the
    // device can look it up by name.
    device_.register_property(std::move(name), value);
}

void DeviceCapability::add_getter(std::vector<std::string> properties, std::function<QCoro::Task<>()> getter)
{
    device_.register_getter(std::move(properties), std::move(getter));
}

void DeviceCapability::add_packet_property(std::string property, int packet_id, PacketCallbackFn callback)
{
    device_.register_packet_property(std::move(property), packet_id, std::move(callback));
}

// ---------------------------------------------------------------------------------------------
// Construction

Device::Device(PacketConnection *connection, int device_id, QObject *parent) : QObject(parent)
{
    name = QString::number(device_id);
    device_id_ = device_id; // nothing is registered yet: no callbacks to move
    set_connection(connection);
    // Reads the settings and may write the default thresholds, so constructing a device can touch
    // the settings file.
    thresholds_ = load_hardware_status_thresholds();

    register_property("mode", mode);
    register_property("device_type", device_type);
    register_property("connected", connected);
    register_property("software_version", software_version);
    register_property("serial_number", serial_number);
    register_property("session_runtime", session_runtime);
    register_property("lifetime_runtime", lifetime_runtime);
    register_property("hardware_status_counter", hardware_status_counter);
    register_property("processed_hw_status_counter", processed_hw_status_counter);

    register_getter({"software_version"}, [this]() -> QCoro::Task<> { co_await get_software_version(); });
    // One reply carries both run times, so both names share this getter and the persistent loop
    // sends one request for the pair.
    register_getter({"session_runtime", "lifetime_runtime"}, [this]() -> QCoro::Task<> { co_await get_run_time(); });
    register_getter({"device_type"}, [this]() -> QCoro::Task<> { co_await get_device_type(); });
    register_getter({"mode"}, [this]() -> QCoro::Task<> { co_await get_mode(); });

    // Both names lead to the same packet and callback, so binding either of them brings in both
    // values.
    const auto on_runtime = [this](int d, int p, const PacketValue &v) { runtime_callback(d, p, v); };
    register_packet_property("session_runtime", int(PacketID::RUN_TIME), on_runtime);
    register_packet_property("lifetime_runtime", int(PacketID::RUN_TIME), on_runtime);

    add_packet_callback(int(PacketID::HARDWARE_STATUS),
                        [this](int d, int p, const PacketValue &v) { hardware_status_callback(d, p, v); });
}

Device::~Device()
{
    // Cancelled before the callbacks are detached: the loops' sleeps, a wait for the save lock and
    // a running save were given these tokens and end on them.
    destroyed_.cancel();
    runtime_cancel_.cancel();
    persistent_cancel_.cancel();
    // Bound change callbacks die with the values they are bound to (the device's own and its
    // capabilities'); only the connection outlives the device.
    detach_all();
}

// ---------------------------------------------------------------------------------------------
// Id and connection

void Device::set_device_id(int device_id)
{
    // An unchanged id leaves the links alone. Otherwise the order matters: detach() removes by the
    // current device_id_, so the old id must still be set when detach_all() runs, and attach_all()
    // needs the new one.
    if (device_id == device_id_)
        return;
    detach_all();
    device_id_ = device_id;
    attach_all();
}

void Device::set_connection(PacketConnection *connection)
{
    // As with the id, the old connection must still be in place while links are removed from it. A
    // null connection is allowed; the registrations then wait in the tables, unlinked, for the
    // next one.
    if (connection == connection_.data())
        return;
    detach_all();
    connection_ = connection;
    attach_all();
}

bool Device::sending_enabled() const
{
    return connection_ ? connection_->sending_enabled() : sending_switch::enabled();
}

void Device::attach(int packet_id, Registered &r, bool heartbeat)
{
    // A non-zero link_token means the entry is linked already; registering it again would lose the
    // old token, and with it the means to remove that callback.
    if (!connection_ || r.link_token)
        return;
    r.link_token = heartbeat ? connection_->add_heartbeat_callback(device_id_, packet_id, r.fn, r.frequency)
                             : connection_->add_packet_callback(device_id_, packet_id, r.fn);
}

void Device::detach(int packet_id, Registered &r, bool heartbeat)
{
    if (connection_ && r.link_token) {
        if (heartbeat)
            connection_->remove_heartbeat_callback(device_id_, packet_id, r.link_token);
        else
            connection_->remove_packet_callback(device_id_, packet_id, r.link_token);
    }
    // Cleared even when the connection is already gone and nothing could be removed. A stale token
    // would make attach() skip the entry on the next connection.
    r.link_token = 0;
}

void Device::attach_all()
{
    for (auto &[packet_id, entries] : packet_callbacks_)
        for (auto &[token, r] : entries)
            attach(packet_id, r, false);
    for (auto &[packet_id, entries] : heartbeat_callbacks_)
        for (auto &[token, r] : entries)
            attach(packet_id, r, true);
}

void Device::detach_all()
{
    for (auto &[packet_id, entries] : packet_callbacks_)
        for (auto &[token, r] : entries)
            detach(packet_id, r, false);
    for (auto &[packet_id, entries] : heartbeat_callbacks_)
        for (auto &[token, r] : entries)
            detach(packet_id, r, true);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

hc::CallbackToken Device::add_entry(CallbackTable &table, int packet_id, PacketCallbackFn callback, double frequency,
                                    bool heartbeat)
{
    // One counter serves packet callbacks, heartbeats and bindings, so their tokens do not clash.
    // This token stays the same across reconnects, while link_token, which the connection hands
    // out, changes.
    const auto token = ++last_token_;
    Registered &r = table[packet_id][token] = Registered{std::move(callback), frequency};
    attach(packet_id, r, heartbeat);
    return token;
}

void Device::remove_entry(CallbackTable &table, int packet_id, hc::CallbackToken token, bool heartbeat)
{
    auto it = table.find(packet_id);
    if (it == table.end())
        return;
    auto entry = it->second.find(token);
    if (entry == it->second.end())
        return;
    detach(packet_id, entry->second, heartbeat);
    it->second.erase(entry);
    if (it->second.empty())
        table.erase(it);
}

hc::CallbackToken Device::add_packet_callback(int packet_id, PacketCallbackFn callback)
{
    return add_entry(packet_callbacks_, packet_id, std::move(callback), 0.0, false);
}

void Device::remove_packet_callback(int packet_id, hc::CallbackToken token)
{
    remove_entry(packet_callbacks_, packet_id, token, false);
}

hc::CallbackToken Device::add_heartbeat_callback(int packet_id, PacketCallbackFn callback, double frequency)
{
    return add_entry(heartbeat_callbacks_, packet_id, std::move(callback), frequency, true);
}

void Device::set_heartbeat_frequency(int packet_id, hc::CallbackToken token, double frequency)
{
    auto it = heartbeat_callbacks_.find(packet_id);
    if (it == heartbeat_callbacks_.end())
        return;
    auto entry = it->second.find(token);
    if (entry == it->second.end() || entry->second.frequency == frequency)
        return;
    // The connection knows a heartbeat's frequency from its registration only.
    detach(packet_id, entry->second, true);
    // Changed between the two calls, because attach() passes the stored frequency on. Without a
    // connection the new frequency is still kept for the next one.
    entry->second.frequency = frequency;
    attach(packet_id, entry->second, true);
}

void Device::remove_heartbeat_callback(int packet_id, hc::CallbackToken token)
{
    remove_entry(heartbeat_callbacks_, packet_id, token, true);
}

std::vector<std::pair<int, double>> Device::heartbeat_frequencies() const
{
    std::vector<std::pair<int, double>> out;
    for (const auto &[packet_id, entries] : heartbeat_callbacks_)
        for (const auto &[token, r] : entries)
            out.emplace_back(packet_id, r.frequency);
    return out;
}

size_t Device::packet_callback_count() const
{
    size_t n = 0;
    for (const auto &[packet_id, entries] : packet_callbacks_)
        n += entries.size();
    return n;
}

size_t Device::heartbeat_callback_count() const
{
    size_t n = 0;
    for (const auto &[packet_id, entries] : heartbeat_callbacks_)
        n += entries.size();
    return n;
}

// ---------------------------------------------------------------------------------------------
// Property tables

void Device::register_property(std::string name, ObservableBase &value) { properties_[std::move(name)] = &value; }

void Device::register_getter(std::vector<std::string> properties, Getter getter)
{
    // Each name gets the same pointer. persistent_request_loop() compares these pointers to tell
    // that two properties are served by one request.
    const auto shared = std::make_shared<const Getter>(std::move(getter));
    for (auto &p : properties)
        property_getters_[std::move(p)] = shared;
}

void Device::register_packet_property(std::string property, int packet_id, PacketCallbackFn callback)
{
    // Stores the mapping only; the connection gets no callback for it until heartbeat_bind() asks
    // for the property.
    packet_properties_[std::move(property)] = PacketProperty{packet_id, std::move(callback)};
}

ObservableBase *Device::property(std::string_view name) const
{
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second;
}

Device::GetterPtr Device::property_getter(std::string_view name) const
{
    auto it = property_getters_.find(name);
    return it == property_getters_.end() ? nullptr : it->second;
}

const Device::PacketProperty *Device::packet_property(std::string_view name) const
{
    auto it = packet_properties_.find(name);
    return it == packet_properties_.end() ? nullptr : &it->second;
}

std::vector<std::string> Device::property_names() const
{
    std::vector<std::string> out;
    for (const auto &[n, v] : properties_)
        out.push_back(n);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Basic exchanges

QString Device::connection_name() const { return connection_ ? connection_->connection_name() : QString(); }

std::string Device::exchange_text(int packet_id, const PacketValue &data) const
{
    return fmt::format("Set for Packet|DeviceID|Data: {}|{}|{}", packet_id, device_id_, join_values(data));
}

QCoro::Task<std::optional<PacketValue>> Device::request(int packet_id, double timeout, int attempts, bool override)
{
    // Only a timeout is tried again. With three attempts at 0.15 s a silent board costs about 0.45
    // s, while an unsent request or a lost connection ends at once. A result that is present holds
    // at least one value, which the callers' front() relies on.
    const QPointer<Device> self(this);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!self)
            co_return std::nullopt;
        // Connection and id are read afresh in each attempt, as either may have changed during the
        // previous wait.
        const QPointer<PacketConnection> conn = self->connection_;
        if (!conn || !conn->connected())
            co_return std::nullopt;
        const int id = self->device_id_;
        RequestReply reply = co_await conn->request(id, packet_id, timeout, override);
        if (reply.status == RequestStatus::Timeout)
            continue;
        // Sent nothing, or an empty answer: either way there is nothing to read.
        if (reply.status == RequestStatus::NotSent)
            co_return std::nullopt;
        co_return non_empty(std::move(reply.data));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Device::set(int packet_id, PacketValue data, double timeout, int attempts)
{
    // Unlike in request(), NotSent is tried again too: each outcome but a confirmation uses up one
    // attempt. Zero attempts return false without sending.
    const QPointer<Device> self(this);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!self)
            co_return false;
        const QPointer<PacketConnection> conn = self->connection_;
        if (!conn)
            co_return false;
        // Both texts are built before the wait, since the device or the connection may be gone
        // when the log needs them.
        const std::string what = self->exchange_text(packet_id, data);
        const QString conn_name = conn->connection_name();
        const SetReply reply = co_await conn->set_checked(self->device_id_, packet_id, data, timeout);
        switch (reply.status) {
        case SetStatus::Confirmed:
            co_return true;
        case SetStatus::Timeout:
            log()->debug("{} timed out on connection: {}", what, conn_name.toStdString());
            break;
        case SetStatus::Mismatch:
            log()->debug("{} did_not_set correctly: {}", what, conn_name.toStdString());
            break;
        case SetStatus::NotSent:
            break;
        }
    }
    co_return false;
}

QCoro::Task<SetResult> Device::set2(int packet_id, PacketValue data, double timeout, int attempts)
{
    const QPointer<Device> self(this);
    // Holds the outcome of the latest attempt, not the best one: a mismatch followed by a timeout
    // returns no data, so set_int_value() leaves the cached value alone.
    SetResult last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!self)
            co_return SetResult{};
        const QPointer<PacketConnection> conn = self->connection_;
        if (!conn)
            co_return SetResult{};
        const std::string what = self->exchange_text(packet_id, data);
        const QString conn_name = conn->connection_name();
        SetReply reply = co_await conn->set2_checked(self->device_id_, packet_id, data, timeout);
        switch (reply.status) {
        case SetStatus::Confirmed:
            co_return SetResult{true, non_empty(std::move(reply.data))};
        case SetStatus::Mismatch:
            log()->debug("{} did_not_set correctly: {}", what, conn_name.toStdString());
            last = SetResult{false, non_empty(std::move(reply.data))};
            break;
        case SetStatus::Timeout:
            log()->debug("{} timed out on connection: {}", what, conn_name.toStdString());
            last = SetResult{};
            break;
        case SetStatus::NotSent:
            last = SetResult{};
            break;
        }
    }
    co_return last;
}

bool Device::send(int packet_id, const PacketValue &data, bool override)
{
    if (!connection_)
        return false;
    return connection_->send_packet(device_id_, packet_id, data, override);
}

// Sends the save command without reading the save counter, so a true result does not prove a save;
// factory_save() makes that check. The mode is left as it is.
bool Device::save() { return send(int(PacketID::SAVE), PacketValue::ints({0})); }

// ---------------------------------------------------------------------------------------------
// Getters and setters

QCoro::Task<> Device::get_mode()
{
    // Silence empties the mode instead of keeping the old value. If the mode is bound for
    // persistent requests, the loop then asks for it again.
    const QPointer<Device> self(this);
    const auto reply = co_await request(int(PacketID::MODE));
    if (!self)
        co_return;
    if (reply)
        self->mode = int(reply->to_doubles().front());
    else
        self->mode.reset();
}

QCoro::Task<bool> Device::set_mode(int new_mode, double timeout, int attempts)
{
    return set_int_value(this, &Device::mode, PacketID::MODE, new_mode, timeout, attempts);
}

QCoro::Task<> Device::get_device_type()
{
    // With sending held nothing is asked and the known type stays. It also stays when no reply
    // comes, in contrast to get_mode().
    if (!sending_enabled())
        co_return;
    const QPointer<Device> self(this);
    const auto reply = co_await request(int(PacketID::DEVICE_TYPE));
    if (self && reply)
        self->device_type = int(reply->to_doubles().front());
}

QCoro::Task<bool> Device::set_device_type(int new_type, double timeout, int attempts)
{
    return set_int_value(this, &Device::device_type, PacketID::DEVICE_TYPE, new_type, timeout, attempts);
}

QCoro::Task<> Device::reload() { co_await get_mode(); }

QCoro::Task<bool> Device::get_software_version(double timeout, int attempts)
{
    const QPointer<Device> self(this);
    const auto reply = co_await request(int(PacketID::SOFTWARE_VERSION), timeout, attempts);
    if (!self || !reply)
        co_return false;
    self->software_version = reply->to_doubles();
    co_return true;
}

QCoro::Task<std::optional<double>> Device::get_serial_number(double timeout, int attempts)
{
    const QPointer<Device> self(this);
    const auto reply = co_await request(int(PacketID::SERIAL_NUMBER), timeout, attempts);
    if (!self || !reply)
        co_return std::nullopt;
    const double value = reply->to_doubles().front();
    self->serial_number = value;
    co_return value;
}

QCoro::Task<bool> Device::get_run_time(double timeout, int attempts)
{
    const QPointer<Device> self(this);
    const auto reply = co_await request(int(PacketID::RUN_TIME), timeout, attempts);
    if (!self || !reply)
        co_return false;
    // The reply takes the same path as a heartbeat packet, so both fill the values by the same
    // rules.
    self->runtime_callback(self->device_id_, int(PacketID::RUN_TIME), *reply);
    co_return true;
}

void Device::runtime_callback(int, int, const PacketValue &data)
{
    const std::vector<double> values = data.to_doubles();
    if (values.empty())
        return;
    // Values of {12, 3400} set the session to 12 and the lifetime to 3400; {12} alone sets the
    // session and empties the lifetime, so no old figure stands beside a new one.
    session_runtime = values[0];
    if (values.size() > 1)
        lifetime_runtime = values[1];
    else
        lifetime_runtime.reset();
}

// ---------------------------------------------------------------------------------------------
// Clearing

void Device::remove_self()
{
    // Stops both loops but keeps bindings and callbacks. The running flags are cleared at once, so
    // the loops can be started again even before the old ones have woken and ended.
    stop_runtime_loop();
    persistent_cancel_.cancel();
    persistent_running_ = false;
}

void Device::clear_parameters()
{
    // Forgets what was read from a board that restarted or went silent; the serial number is kept.
    // The persistent loop looks for empty values, so bound properties are then asked for again.
    connected = false;
    session_runtime.reset();
    lifetime_runtime.reset();
    software_version.reset();
    device_type.reset();
    mode.reset();
    // The error counter is not emptied here, only marked: the watchdog's next run-time reply or
    // the next status packet clears it, whichever comes first.
    reset_hw_status_ = true;
}

// ---------------------------------------------------------------------------------------------
// Flash save

QCoro::Task<bool> Device::factory_save(double timeout, int attempts, double save_timeout)
{
    if (!connection_) {
        log()->warn("No Connection");
        co_return false;
    }
    // A save already running is only reported; this call then waits for the lock and takes its
    // turn.
    if (save_lock_.locked())
        log()->warn("Device is currently attempting to save, cannot save");
    const QPointer<Device> self(this);
    // The lock's state outlives the device, so waiting on it is safe even if the device goes.
    hc::AsyncLock::Guard guard = co_await save_lock_.lock(destroyed_);
    if (!self || !guard.owns_lock())
        co_return false;
    // Awaited here, so the guard in this frame holds the lock until the whole save, with its mode
    // changes, is over.
    const bool saved = co_await self->factory_save_locked(timeout, attempts, save_timeout);
    co_return saved;
}

QCoro::Task<bool> Device::factory_save_locked(double timeout, int attempts, double save_timeout)
{
    const QPointer<Device> self(this);
    if (!co_await set_mode(Mode::FACTORY, timeout, attempts)) {
        if (self)
            log()->warn("Setting mode to factory failed");
        co_return false;
    }
    if (!self)
        co_return false;
    CountedSave how;
    how.tries = 1;
    how.counter_timeout = timeout;
    how.counter_attempts = attempts;
    how.settle = SAVE_SETTLE;
    how.readback_timeout = SAVE_POLL_TIMEOUT;
    // The save timeout is divided into polls and rounded down: 5 s at 0.5 s a poll would be 10
    // reads. A timeout shorter than one poll gives none, and the save then ends as NoReadBack.
    how.readback_attempts = int(save_timeout / SAVE_POLL_TIMEOUT);
    const CountedSaveResult result = co_await counted_save(*self, how, self->destroyed_);
    if (!self)
        co_return false;
    // Cancelled returns without touching the mode. The other outcomes go on to the change to
    // STANDBY, so a failed save also asks the board to leave FACTORY.
    switch (result.outcome) {
    case SaveOutcome::Cancelled:
        co_return false;
    case SaveOutcome::NoCounter:
        log()->warn("Getting initial Num saves failed {}", self->device_id_);
        break;
    case SaveOutcome::NoReadBack:
        log()->warn("Getting result Num saves failed {}", self->device_id_);
        break;
    case SaveOutcome::CounterNotMoved:
        log()->warn("Got save response: {}, but expected: {}. Save failed", result.after.value_or(0.0),
                    result.before.value_or(0.0) + 1);
        break;
    case SaveOutcome::NotSent:
        log()->warn("The save could not be sent to {}", self->device_id_);
        break;
    case SaveOutcome::NoConnection:
    case SaveOutcome::Saved:
        break;
    }
    co_await self->set_mode(Mode::STANDBY, timeout, attempts);
    co_return result.saved();
}

// ---------------------------------------------------------------------------------------------
// Run-time watchdog

void Device::start_runtime_loop(double period, double timeout)
{
    // A call while a loop runs is ignored, so a new period or timeout needs stop_runtime_loop()
    // first.
    if (runtime_loop_running_)
        return;
    // A fresh token, since the old one may be cancelled. A stopped loop that is still asleep holds
    // its own token and ends by it without affecting the new loop.
    runtime_cancel_ = hc::CancellationToken();
    // Set before the call because a QCoro task runs at once up to its first wait; if the loop
    // ended there, setting the flag afterwards would mark a dead loop as running.
    runtime_loop_running_ = true;
    QCoro::Task<> task = run_time_request_loop(period, timeout, runtime_cancel_);
    (void)task; // runs on its own; it ends when cancelled or when the device goes
}

void Device::stop_runtime_loop()
{
    runtime_cancel_.cancel();
    runtime_loop_running_ = false;
}

QCoro::Task<> Device::run_time_request_loop(double period, double timeout, hc::CancellationToken token)
{
    const QPointer<Device> self(this);
    // A copy, so that sleeping does not depend on the device staying alive; a clock replaced later
    // has no effect on this loop.
    const DeviceClock clock = this->clock;
    const Seconds period_s(period);
    TimePoint last_reply = clock.now();
    // Starts at zero so that the first reply is not taken for a restart.
    std::optional<double> last_runtime = 0.0;
    try {
        while (!token.cancelled() && self) {
            if (!self->sending_enabled()) {
                // While sending is held no request is made, so the silence must not count.
                // Otherwise a pause longer than the timeout would clear the values at the first
                // missed reply afterwards.
                last_reply = clock.now();
                if (!co_await clock.sleep(token, period_s))
                    break;
                continue;
            }
            const TimePoint start = clock.now();
            const bool replied = co_await self->get_run_time();
            if (token.cancelled() || !self)
                break;
            if (replied) {
                if (self->reset_hw_status_) {
                    self->hardware_status_counter = HwStatusCounter{};
                    self->reset_hw_status_ = false;
                }
                const std::optional<double> now_runtime = self->session_runtime.get();
                // Session time going backwards means the board restarted: after 120, a reply of 3
                // clears the values, and 3 becomes the new mark, so a 4 next time is normal.
                if (now_runtime && last_runtime && *now_runtime < *last_runtime) {
                    log()->info("Resetting parameters, runtime timeout_reset");
                    self->clear_parameters();
                    // Clearing values can run bound change callbacks, and one of them may delete
                    // the device or stop the loop.
                    if (!self || token.cancelled())
                        break;
                }
                // Kept from before the clearing: the value the board just sent.
                if (now_runtime)
                    last_runtime = *now_runtime;
                last_reply = clock.now();
                // Needed after a restart too, because clear_parameters() has just set it to false.
                self->connected = true;
            } else if (Seconds(clock.now() - last_reply).count() > timeout) {
                log()->info("Resetting parameters, runtime timeout_reset {}", self->device_id_);
                // last_reply stays where it was, so with a timeout of 3 s each further failed
                // round clears the values again until a reply comes.
                self->clear_parameters();
                if (!self || token.cancelled())
                    break;
                self->connected = false;
            }
            // The time the request took is taken off the pause: with a period of 1 s and 0.3 s
            // spent, 0.7 s is left. RUNTIME_MIN_PAUSE is the floor, also for a request that
            // outlasted the period.
            const Seconds spent = clock.now() - start;
            if (!co_await clock.sleep(token, std::max(RUNTIME_MIN_PAUSE, period_s - spent)))
                break;
        }
    } catch (const std::exception &e) {
        // An exception ends the loop instead of vanishing in a task nobody awaits. The flag is
        // then cleared below, so the watchdog can be started again.
        log()->error("Run-time watchdog of device {} failed: {}", self ? self->device_id_ : -1, e.what());
    }
    // A cancelled loop leaves the flag alone, as a newer loop may already own it.
    if (self && !token.cancelled())
        self->runtime_loop_running_ = false;
}

// ---------------------------------------------------------------------------------------------
// Persistent requests

hc::CallbackToken Device::persistent_request_bind(const std::string &prop, ChangeFn callback)
{
    const auto token = ++last_token_;
    PersistentBinding binding{callback};
    // An unknown name is still entered, with a warning: the caller gets a token it can unbind, but
    // the callback is attached to no value.
    if (ObservableBase *value = property(prop))
        binding.change_token = value->bind(std::move(callback));
    else
        log()->warn("Property {} is not a value of device {}", prop, device_id_);
    // Must be in the table before the loop starts, as the loop runs at once and ends when it finds
    // no bindings.
    persistent_requests_[prop][token] = std::move(binding);
    start_persistent_request_task();
    return token;
}

void Device::persistent_request_unbind(const std::string &prop, hc::CallbackToken token)
{
    auto it = persistent_requests_.find(prop);
    if (it == persistent_requests_.end())
        return;
    auto entry = it->second.find(token);
    if (entry == it->second.end())
        return;
    if (ObservableBase *value = property(prop))
        value->unbind(entry->second.change_token);
    it->second.erase(entry);
    if (it->second.empty())
        persistent_requests_.erase(it);
    if (persistent_requests_.empty()) {
        persistent_cancel_.cancel();
        persistent_running_ = false;
    }
}

void Device::start_persistent_request_task()
{
    // One loop serves all bindings: a later bind adds to the table, and the running loop picks it
    // up in its next round.
    if (persistent_running_)
        return;
    persistent_cancel_ = hc::CancellationToken();
    persistent_running_ = true;
    QCoro::Task<> task = persistent_request_loop(persistent_cancel_);
    (void)task;
}

QCoro::Task<> Device::persistent_request_loop(hc::CancellationToken token)
{
    const QPointer<Device> self(this);
    const DeviceClock clock = this->clock;
    while (self && !token.cancelled() && !self->persistent_requests_.empty()) {
        try {
            if (self->sending_enabled()) {
                // Getters are collected first and called afterwards: a getter waits for a reply,
                // and a bind or unbind during that wait would change the map being walked. The
                // shared pointers keep the getters alive meanwhile.
                std::vector<GetterPtr> getters;
                for (const auto &[prop, bindings] : self->persistent_requests_) {
                    const GetterPtr getter = self->property_getter(prop);
                    if (!getter) {
                        log()->warn("Property {} does not have a registered request function", prop);
                        continue;
                    }
                    const ObservableBase *value = self->property(prop);
                    // A property that has a value causes no traffic until something, such as
                    // clear_parameters(), empties it.
                    if (value && value->has_value())
                        continue;
                    // With both run times bound and empty, their common getter is added once and
                    // RUN_TIME is requested once.
                    if (std::find(getters.begin(), getters.end(), getter) == getters.end())
                        getters.push_back(getter);
                }
                for (const GetterPtr &getter : getters) {
                    co_await (*getter)();
                    if (!self || token.cancelled())
                        co_return;
                }
            }
        } catch (const std::exception &e) {
            // A failing getter costs the rest of this round; the loop then sleeps and tries again,
            // where the run-time watchdog would end.
            log()->error("Error occurred in persistent request loop: {}", e.what());
        }
        if (!co_await clock.sleep(token, PERSISTENT_REQUEST_PERIOD))
            co_return;
    }
    if (self && !token.cancelled())
        self->persistent_running_ = false;
}

// ---------------------------------------------------------------------------------------------
// Heartbeat binding

hc::CallbackToken Device::heartbeat_bind(const std::string &prop, ChangeFn callback, double frequency)
{
    // Needs both the packet to listen for and the value to bind to; 0 tells the caller that
    // nothing was bound.
    const PacketProperty *packet = packet_property(prop);
    ObservableBase *value = property(prop);
    if (!packet || !value) {
        log()->warn("{} not in property_to_packet_id_and_callback", prop);
        return 0;
    }
    const auto token = ++last_token_;
    bound_heartbeats_[packet->packet_id][token] =
        HeartbeatBinding{prop, frequency, value->bind(std::move(callback))};
    refresh_bound_heartbeat(packet->packet_id);
    return token;
}

void Device::heartbeat_unbind(const std::string &prop, hc::CallbackToken token)
{
    const PacketProperty *packet = packet_property(prop);
    if (!packet) {
        log()->warn("{} not in property_to_packet_id_and_callback", prop);
        return;
    }
    auto it = bound_heartbeats_.find(packet->packet_id);
    if (it == bound_heartbeats_.end() || !it->second.count(token)) {
        log()->warn("heartbeat Callback not found");
        return;
    }
    // The name stored with the binding is used, not the argument: session_runtime and
    // lifetime_runtime share a packet, so a token can be found under either name.
    if (ObservableBase *value = property(it->second[token].property))
        value->unbind(it->second[token].change_token);
    it->second.erase(token);
    refresh_bound_heartbeat(packet->packet_id);
}

// One heartbeat per packet, at the fastest rate any binding asked for; none once the last goes.
void Device::refresh_bound_heartbeat(int packet_id)
{
    auto bindings = bound_heartbeats_.find(packet_id);
    auto own = bound_heartbeat_tokens_.find(packet_id);
    if (bindings == bound_heartbeats_.end() || bindings->second.empty()) {
        if (bindings != bound_heartbeats_.end())
            bound_heartbeats_.erase(bindings);
        if (own != bound_heartbeat_tokens_.end()) {
            remove_heartbeat_callback(packet_id, own->second);
            bound_heartbeat_tokens_.erase(own);
        }
        return;
    }
    // Bindings at 2 and 10 give 10; when the second goes, the rate falls to 2.
    double fastest = 0.0;
    for (const auto &[token, b] : bindings->second)
        fastest = std::max(fastest, b.frequency);
    if (own != bound_heartbeat_tokens_.end()) {
        set_heartbeat_frequency(packet_id, own->second, fastest);
        return;
    }
    // The packet's callback as the first binding's property names it (one callback per packet).
    const std::string &first = bindings->second.begin()->second.property;
    // The packet property exists, because heartbeat_bind() refuses names without one. The
    // heartbeat goes in as an ordinary registration, so it moves with the id and the connection
    // like the rest.
    bound_heartbeat_tokens_[packet_id] = add_heartbeat_callback(packet_id, packet_property(first)->callback, fastest);
}

// ---------------------------------------------------------------------------------------------
// Hardware status

const HwStatusThresholds &Device::default_hardware_status_thresholds()
{
    // The first number is the period in seconds, the second the number of entries that must be
    // exceeded within it.
    static const HwStatusThresholds defaults{
        {HardwareStatus::ENCODER_INNER_POSITION_ERROR, {60.0, 30.0}},
        {HardwareStatus::ENCODER_POSITION_ERROR, {60.0, 30.0}},
    };
    return defaults;
}

namespace {

loadsave::Json thresholds_to_json(const HwStatusThresholds &thresholds)
{
    loadsave::Json out = loadsave::Json::object();
    // Gives entries such as "ENCODER_POSITION_ERROR": {"period_s": 60.0, "value": 30.0}, the shape
    // parse_threshold() reads back. The flag must have a name in HardwareStatus_members, since the
    // result of enum_name() is dereferenced.
    for (const auto &[flag, t] : thresholds)
        out[std::string(*enum_name(HardwareStatus_members, flag))] = {{"period_s", t.period_s}, {"value", t.value}};
    return out;
}

void write_default_thresholds()
{
    // A failed write is logged and goes no further, so it does not stop the device from being
    // constructed.
    try {
        loadsave::save_settings(thresholds_to_json(Device::default_hardware_status_thresholds()),
                                Device::THRESHOLDS_FILE);
    } catch (const std::exception &e) {
        log()->error("Could not write {}: {}", Device::THRESHOLDS_FILE, e.what());
    }
}

// A usable threshold: a non-negative number of seconds and a non-negative count.
std::optional<HwStatusThreshold> parse_threshold(const loadsave::Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto period = entry.find("period_s");
    const auto value = entry.find("value");
    if (period == entry.end() || value == entry.end() || !period->is_number() || !value->is_number())
        return std::nullopt;
    const double p = period->get<double>();
    const double v = value->get<double>();
    // Zero passes for either number: with a value of 0, a single entry is already over the
    // threshold.
    if (!std::isfinite(p) || !std::isfinite(v) || p < 0 || v < 0)
        return std::nullopt;
    return HwStatusThreshold{p, v};
}

} // namespace

HwStatusThresholds Device::load_hardware_status_thresholds()
{
    const std::optional<loadsave::Json> stored = loadsave::get_settings_object(THRESHOLDS_FILE);
    if (!stored || !stored->is_object()) {
        if (stored)
            log()->warn("{} does not hold an object of thresholds; using the defaults", THRESHOLDS_FILE);
        write_default_thresholds();
        return default_hardware_status_thresholds();
    }
    // The operator's file is kept as it is: a bad entry is left out here, never rewritten there.
    HwStatusThresholds thresholds;
    const auto &defaults = default_hardware_status_thresholds();
    // Flags missing from the file get no entry, even those that have a default; the defaults step
    // in below for a listed flag whose entry is unusable.
    for (const auto &[key, entry] : stored->items()) {
        const auto flag = enum_from_name(HardwareStatus_members, key);
        if (!flag) {
            log()->warn("{}: {} is not a hardware status flag; ignored", THRESHOLDS_FILE, key);
            continue;
        }
        if (const auto threshold = parse_threshold(entry)) {
            thresholds[*flag] = *threshold;
            continue;
        }
        auto fallback = defaults.find(*flag);
        if (fallback != defaults.end()) {
            log()->warn("{}: {} needs numbers period_s and value (not negative); using the default", THRESHOLDS_FILE,
                        key);
            thresholds[*flag] = fallback->second;
        } else {
            log()->warn("{}: {} needs numbers period_s and value (not negative); ignored", THRESHOLDS_FILE, key);
        }
    }
    return thresholds;
}

void Device::hardware_status_callback(int, int, const PacketValue &data)
{
    const std::optional<uint32_t> word = hardware_status_word(data);
    if (!word)
        return;
    if (reset_hw_status_) {
        hardware_status_counter = HwStatusCounter{};
        reset_hw_status_ = false;
    }
    const TimePoint now = clock.now();
    // The counter is copied, changed and assigned once, so change callbacks see the finished
    // counts and not one flag at a time.
    HwStatusCounter counter = hardware_status_counter.get().value_or(HwStatusCounter{});
    for (HardwareStatus flag : hardware_status_flags(*word)) {
        HwStatusEntry &entry = counter[flag];
        entry = HwStatusEntry{entry.count + 1, now};
    }
    // Assigned before the processing, which reads the counter back from the observable.
    hardware_status_counter = counter;
    process_hardware_status(now);
}

void Device::process_hardware_status(TimePoint now)
{
    HwStatusCounter processed;
    if (const auto &counter = hardware_status_counter.get())
        for (const auto &[flag, entry] : *counter)
            hw_status_history_[flag].push_back(entry);
    for (auto it = hw_status_history_.begin(); it != hw_status_history_.end();) {
        HwStatusThreshold threshold;
        if (auto t = thresholds_.find(it->first); t != thresholds_.end())
            threshold = t->second;
        // With a period of 60 s, an entry last seen exactly 60 s ago stays and an older one goes.
        const TimePoint oldest =
            now - std::chrono::duration_cast<Clock::duration>(Seconds(threshold.period_s));
        auto &history = it->second;
        history.erase(std::remove_if(history.begin(), history.end(),
                                     [&](const HwStatusEntry &e) { return e.last_seen < oldest; }),
                      history.end());
        if (history.empty()) {
            // erase() returns the next element, so the loop must not advance again.
            it = hw_status_history_.erase(it);
            continue;
        }
        // Strictly more: with a value of 30 the flag appears once 31 entries are left in its
        // history. The latest one added stands for it.
        if (double(history.size()) > threshold.value)
            processed[it->first] = history.back();
        ++it;
    }
    // Replaces the whole result, so a flag that fell back to its threshold disappears. This runs
    // from the status callback, so an old flag stays until the next status packet.
    processed_hw_status_counter = processed;
}
