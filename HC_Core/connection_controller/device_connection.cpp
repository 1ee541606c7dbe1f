/*
 * Drives one connection of the connection server from the GUI side, over two paths. Instructions,
 * which include plain sends and requests, go through the shared instruction protocol under this
 * connection's id; replies, raw bytes and acknowledged sets use a data pipe of its own. set_type()
 * must succeed first, because its answer names that pipe; start() then opens the link, and
 * connected notices report its state. Callbacks may be added before the pipe exists: they are kept
 * here and attached once it opens. A heartbeat loop sends periodic requests while heartbeat
 * callbacks are registered.
 */
#include "HC_Core/connection_controller/device_connection.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/link_clock.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/instruction_values.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/qt_format.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"

#include <QCborArray>

using ID = CommsInstructionID;
using namespace instruction_values;

DeviceConnection::DeviceConnection(InstructionClientProtocol *protocol, int connection_device_id, QString name_,
                                   std::function<void()> recovery, QObject *parent)
    : QObject(parent), connection_device_id(connection_device_id), name(std::move(name_)), protocol_(protocol),
      recovery_(std::move(recovery)),
      log_(getLogger("HC_Core.connection_controller.device_connection"))
{
    // The callback captures this, so the token is kept for the destructor to remove it.
    notice_token_ = protocol_->add_permanent_instruction_callback(
        connection_device_id, to_int(ID::GET_CONNECTED),
        [this](int, int, const QCborValue &p) { on_connected_notice(p); });
}

// The packet protocol holds a raw pointer to the data pipe, so it is destroyed before the pipe is
// disconnected. No instruction is sent from here: telling the server to drop its side is the job
// of remove_connection().
DeviceConnection::~DeviceConnection()
{
    heartbeat_cancel_.cancel();
    if (protocol_)
        protocol_->remove_permanent_instruction_callback(connection_device_id, to_int(ID::GET_CONNECTED), notice_token_);
    zvl_protocol_.reset();
    if (data_pipe_)
        data_pipe_->disconnect();
}

bool DeviceConnection::may_send(bool override) const { return override || sending_switch::enabled(); }

bool DeviceConnection::may_send(int packet_id, const PacketValue &value, bool override) const
{
    return sending_switch::may_send(packet_id, value, override);
}

void DeviceConnection::send_instruction(int instruction_id, const QCborValue &parameters)
{
    protocol_->send_instruction(connection_device_id, instruction_id, parameters);
}

QCoro::Task<std::optional<QCborValue>> DeviceConnection::waited(int instruction_id, QCborValue parameters)
{
    co_return co_await protocol_->async_send_instruction(connection_device_id, instruction_id, std::move(parameters),
                                                         instruction_timeout);
}

void DeviceConnection::on_connected_notice(const QCborValue &parameters)
{
    // The flag comes bare or as the first element of an array: true and [true] mean the same, and
    // an empty array reads as false.
    const bool flag = parameters.isArray() ? parameters.toArray().at(0).toBool() : parameters.toBool();
    log_->debug("_connected_callback() received {}", flag);
    // Stored before the dispatch, so a callback that looks at the state finds the new one.
    connected_ = flag;
    connected_callbacks.dispatch(flag);
}

// Asks the server to set the type, then joins the data channel its answer refers to. An
// unsupported type, a timeout, a refusal and a channel that does not open all end in SetTypeError.
QCoro::Task<> DeviceConnection::set_type(CommType type, QCborValue parameters)
{
    const auto instruction = set_connection_instruction(type);
    if (!instruction)
        throw SetTypeError(fmt::format("Connection {}: {} is not implemented", connection_device_id,
                                       *enum_name(type)));
    // This object can be deleted while the coroutine is suspended; after the wait no member may be
    // touched until self has been checked.
    QPointer<DeviceConnection> self(this);
    std::optional<QCborValue> answer;
    try {
        answer = co_await waited(to_int(*instruction), parameters);
    } catch (const InstructionTimeoutError &e) {
        throw SetTypeError(fmt::format("Connection {}: the connection server did not confirm type {}: {}",
                                       connection_device_id, *enum_name(type), e.what()));
    }
    if (!self)
        throw SetTypeError("the connection was removed while its type was being set");
    if (!answer || !read_channel_reference(*answer))
        throw SetTypeError(fmt::format("Connection {}: the connection server refused type {} with settings {}",
                                       connection_device_id, *enum_name(type), describe(parameters)));
    // Recorded once the server has accepted the type, so it stands even if opening the channel
    // throws.
    connection_type_ = type;
    co_await open_data_channel(*answer);
}

QCoro::Task<> DeviceConnection::open_data_channel(const QCborValue &answer)
{
    // The first pipe is kept for the life of the object: a later change of type reuses it, along
    // with the callbacks already attached to it.
    if (data_pipe_) {
        log_->debug("Connection {} communication_pipe already created", connection_device_id);
        co_return;
    }
    const auto ref = read_channel_reference(answer);
    if (!ref) {
        log_->error("Connection {}: its communication pipe is missing", connection_device_id);
        co_return;
    }
    QPointer<DeviceConnection> self(this);
    auto pipe = std::make_unique<PipeConnection>(PipeReference{ref->name, ref->token});
    PipeConnection *p = pipe.get();
    data_pipe_ = std::move(pipe);
    co_await p->connect();
    // p is owned through data_pipe_, so it is valid only while this object is; self has to be
    // checked before p.
    if (!self)
        co_return;
    if (!p->connected()) {
        // Cleared so that the next set_type() tries again; a leftover pipe would be taken for an
        // open channel above.
        data_pipe_.reset();
        throw SetTypeError(fmt::format("Connection {}: could not open its data channel", connection_device_id));
    }
    // Only now: a pipe that never connected is no reason to restart anything.
    if (recovery_)
        data_pipe_->set_recovery(recovery_);
    zvl_protocol_ = std::make_unique<ZVLPacketProtocol>(data_pipe_.get());
    // Callbacks registered before the channel existed are attached now. Later ones attach
    // themselves when they are added.
    for (auto &[token, c] : packet_callbacks_)
        attach(c);
    for (auto &[token, c] : heartbeat_callbacks_)
        attach(c);
    for (auto &[token, fn] : bytes_callbacks_)
        bytes_tokens_[token] = data_pipe_->add_bytes_callback(fn);
}

// Does nothing without a packet protocol; open_data_channel() calls it again for each stored
// callback. The token it saves is what the remove methods need to detach the callback.
void DeviceConnection::attach(Callback &c)
{
    if (zvl_protocol_)
        c.protocol_token = zvl_protocol_->add_packet_callback(c.device_id, c.packet_id, c.fn);
}

// Completing means that the server answered, not that the device is connected: that arrives
// separately through on_connected_notice(). The answer's content is not examined, and a timeout
// reaches the caller as an exception.
QCoro::Task<> DeviceConnection::start() { co_await waited(to_int(ID::START_CONNECTION)); }

QCoro::Task<> DeviceConnection::stop()
{
    log_->warn("Stopping connection (Async)");
    co_await waited(to_int(ID::STOP_CONNECTION));
}

QCoro::Task<> DeviceConnection::reset() { co_await waited(to_int(ID::RESET_CONNECTION)); }

void DeviceConnection::non_async_stop()
{
    log_->warn("Stopping connection (Non-async)");
    send_instruction(to_int(ID::STOP_CONNECTION), {});
}

// The heartbeat is cancelled first, so that its loop sends no more requests after the delete
// instruction. With the packet protocol gone, request() and set() take their no-channel paths from
// here on.
void DeviceConnection::remove_connection()
{
    log_->warn("Removing connection (Non-async)");
    heartbeat_cancel_.cancel();
    send_instruction(to_int(ID::DELETE_CONNECTION), {});
    zvl_protocol_.reset();
    if (data_pipe_)
        data_pipe_->disconnect();
}

void DeviceConnection::send_bytes(const QByteArray &bytes)
{
    if (data_pipe_ && data_pipe_->connected())
        data_pipe_->send_bytes(bytes);
}

void DeviceConnection::send(int device_id, int packet_id, const PacketValue &value, bool override)
{
    if (!may_send(packet_id, value, override))
        return;
    // Requests get a deadline, which makes their instruction four elements long; other packets are
    // sent with three and do not expire.
    if (packet_id == static_cast<int>(PacketID::REQUEST)) {
        send_request(device_id, value, link_clock::REQUEST_LIFETIME);
        return;
    }
    send_instruction(to_int(ID::SEND_PACKET), QCborArray{device_id, packet_id, from_packet_value(value)});
}

// Sends a request with its expiry as an absolute link_clock time: at 10000 ms with a lifetime of
// 500 ms the fourth element is 10500. The server compares it with its own reading, so both
// processes must use the same clock.
void DeviceConnection::send_request(int device_id, const PacketValue &ids, std::chrono::milliseconds lifetime)
{
    // A server that has not taken what was sent before cannot send this in time either, and what
    // would wait ahead of the next stop frame stays short.
    const ConnectionBase *pipe = protocol_->connection();
    // The request is dropped and counted, without an error to the caller. A backlog exactly at the
    // limit still passes.
    if (pipe && pipe->bytes_to_write() > MAX_PIPE_BACKLOG_FOR_REQUESTS) {
        ++stale_requests_;
        return;
    }
    // The server drops it past its deadline instead of sending a late burst.
    send_instruction(to_int(ID::SEND_PACKET),
                     QCborArray{device_id, static_cast<int>(PacketID::REQUEST), from_packet_value(ids),
                                link_clock::now_ms() + lifetime.count()});
}

// Has an instruction of its own and, unlike a request, neither a deadline nor a backlog check:
// once the sending switch allows it, it is handed over.
void DeviceConnection::send_control(int device_id, int packet_id, const PacketValue &value)
{
    if (!may_send(packet_id, value, false))
        return;
    send_instruction(to_int(ID::SEND_CONTROL_PACKET), QCborArray{device_id, packet_id, from_packet_value(value)});
}

// Gives nullopt when sending is switched off and an empty integer value when there is no data
// channel, so a caller can tell these apart from a reply.
QCoro::Task<std::optional<PacketValue>> DeviceConnection::request(int device_id, int packet_id, Seconds timeout,
                                                                  bool override)
{
    if (!may_send(override))
        co_return std::nullopt;
    // Without the data channel no reply can be received here, but the request itself still goes
    // out through the instruction channel.
    if (!zvl_protocol_) {
        send(device_id, static_cast<int>(PacketID::REQUEST), PacketValue::ints({packet_id}), override);
        log_->warn("request(): _zvl_comm_protocol is not initialised.");
        co_return PacketValue::ints({});
    }
    // The waiter is in place before the request leaves.
    auto reply = zvl_protocol_->wait_for_packet(device_id, packet_id, timeout);
    // A QCoro task runs at once up to its first suspension, so the call above has begun waiting
    // although it is awaited only below. The request lives at least as long as the caller waits,
    // rounded up to whole milliseconds: a timeout of 0.0015 s counts as 2 ms.
    send_request(device_id, PacketValue::ints({packet_id}),
                 std::max(link_clock::REQUEST_LIFETIME, std::chrono::ceil<std::chrono::milliseconds>(timeout)));
    co_return co_await std::move(reply);
}

// Writes through the data pipe, not as an instruction. nullopt means that the sending switch held
// the packet back; false is also the result when there is no channel yet.
QCoro::Task<std::optional<bool>> DeviceConnection::set(int device_id, int packet_id, PacketValue value,
                                                       Seconds timeout, bool override)
{
    if (!may_send(packet_id, value, override))
        co_return std::nullopt;
    if (!zvl_protocol_) {
        log_->warn("set(): _zvl_comm_protocol is not initialised.");
        co_return false;
    }
    co_return co_await zvl_protocol_->set(device_id, packet_id, std::move(value), timeout);
}

// Passes the same checks as set(), but returns a value next to the flag; without a channel that
// value is a default one.
QCoro::Task<std::optional<std::pair<bool, PacketValue>>> DeviceConnection::set2(int device_id, int packet_id,
                                                                                PacketValue value, Seconds timeout,
                                                                                bool override)
{
    if (!may_send(packet_id, value, override))
        co_return std::nullopt;
    if (!zvl_protocol_) {
        log_->warn("set(): _zvl_comm_protocol is not initialised.");
        co_return std::pair{false, PacketValue()};
    }
    co_return co_await zvl_protocol_->set2(device_id, packet_id, std::move(value), timeout);
}

hc::CallbackToken DeviceConnection::add_bytes_callback(BytesCallback callback)
{
    // One counter serves byte, packet and heartbeat callbacks, so a token of one kind never
    // matches an entry of another.
    const auto token = ++last_token_;
    // The pipe is given the callback before the move below empties it. The pipe's own token is
    // kept under ours, because callers know only ours.
    if (data_pipe_)
        bytes_tokens_[token] = data_pipe_->add_bytes_callback(callback);
    bytes_callbacks_[token] = std::move(callback);
    return token;
}

void DeviceConnection::remove_bytes_callback(hc::CallbackToken token)
{
    bytes_callbacks_.erase(token);
    if (auto it = bytes_tokens_.find(token); it != bytes_tokens_.end()) {
        if (data_pipe_)
            data_pipe_->remove_bytes_callback(it->second);
        bytes_tokens_.erase(it);
    }
}

hc::CallbackToken DeviceConnection::add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback)
{
    const auto token = ++last_token_;
    // c must refer to the stored entry, not to a copy: attach() writes the protocol token into it,
    // and removal reads it from there.
    Callback &c = packet_callbacks_[token] = Callback{device_id, packet_id, std::move(callback), 0.0};
    attach(c);
    return token;
}

void DeviceConnection::remove_packet_callback(hc::CallbackToken token)
{
    auto it = packet_callbacks_.find(token);
    if (it == packet_callbacks_.end())
        return;
    // A zero protocol token means that the callback was never attached, so there is nothing to
    // detach.
    if (zvl_protocol_ && it->second.protocol_token)
        zvl_protocol_->remove_packet_callback(it->second.device_id, it->second.packet_id, it->second.protocol_token);
    packet_callbacks_.erase(it);
}

hc::CallbackToken DeviceConnection::add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                                           double frequency)
{
    const auto token = ++last_token_;
    Callback &c = heartbeat_callbacks_[token] = Callback{device_id, packet_id, std::move(callback), frequency};
    attach(c);
    start_heartbeat();
    return token;
}

// The loop collects the frequencies anew on each pass, so a change takes effect at its next wake.
// An unknown token is ignored.
void DeviceConnection::set_heartbeat_frequency(hc::CallbackToken token, double frequency)
{
    if (auto it = heartbeat_callbacks_.find(token); it != heartbeat_callbacks_.end()) {
        it->second.frequency = frequency;
    }
}

void DeviceConnection::remove_heartbeat_callback(hc::CallbackToken token)
{
    auto it = heartbeat_callbacks_.find(token);
    if (it == heartbeat_callbacks_.end())
        return;
    if (zvl_protocol_ && it->second.protocol_token)
        zvl_protocol_->remove_packet_callback(it->second.device_id, it->second.packet_id, it->second.protocol_token);
    heartbeat_callbacks_.erase(it);
    // The last callback ends the loop. Clearing the flag lets the next add_heartbeat_callback()
    // start a new one.
    if (heartbeat_callbacks_.empty()) {
        heartbeat_cancel_.cancel();
        heartbeat_running_ = false;
    }
}

// Merges callbacks for the same device and packet into one entry at the highest frequency asked
// for: two at 5 and 20 Hz give a single 20 Hz entry, which serves both.
std::map<std::pair<int, int>, double> DeviceConnection::heartbeat_keys() const
{
    std::map<std::pair<int, int>, double> keys;
    for (const auto &[token, c] : heartbeat_callbacks_) {
        double &f = keys[{c.device_id, c.packet_id}];
        f = std::max(f, c.frequency);
    }
    return keys;
}

void DeviceConnection::start_heartbeat()
{
    if (heartbeat_running_)
        return;
    heartbeat_running_ = true;
    // A fresh token is needed, since a cancelled one would end the new loop at its first check.
    heartbeat_cancel_ = hc::CancellationToken();
    heartbeat_loop(heartbeat_cancel_);
}

// Runs until its token is cancelled. The token is held by value in the coroutine frame, so it
// outlives this object; after a sleep that was cancelled the loop leaves without touching a
// member, because the object may be gone.
QCoro::Task<> DeviceConnection::heartbeat_loop(hc::CancellationToken token)
{
    HeartbeatSchedule schedule;
    using namespace std::chrono;
    while (!token.cancelled()) {
        const double max_f = max_heartbeat_frequency_;
        // Read once per pass, so a half-duplex toggle applies from the next one. A limit of 50 Hz
        // gives a period of 20 ms.
        const auto period = duration_cast<milliseconds>(duration<double>(1.0 / max_f));
        // While sending is off the loop only polls the switch, once per period. The schedule is
        // not consulted, so no request is marked as due and then lost.
        if (!may_send(false)) {
            if (!co_await hc::TimerSleep(period, token))
                break;
            continue;
        }
        const auto now = HeartbeatSchedule::Clock::now();
        // Nobody awaits this task, so an exception that escaped would end the heartbeat unnoticed;
        // caught here, it costs one pass.
        try {
            for (const auto &r : schedule.due(heartbeat_keys(), now, max_f))
                send(r.device_id, static_cast<int>(PacketID::REQUEST),
                     PacketValue::ints_of(r.packet_ids));
        } catch (const std::exception &e) {
            log_->warn("heartbeat: {}", e.what());
        }
        const auto wake = schedule.next_wake(now, max_f);
        // Measured from the present, not from now, so that time spent sending is taken off: a wake
        // 20 ms after now with 3.4 ms used leaves 16 ms. The floor of 1 ms keeps an overdue wake
        // from giving a zero or negative sleep.
        const auto wait = duration_cast<milliseconds>(wake - HeartbeatSchedule::Clock::now());
        if (!co_await hc::TimerSleep(std::max(wait, milliseconds(1)), token))
            break;
    }
}

// Changes both sides: the heartbeat limit here, from the loop's next pass, and the sending mode on
// the server.
void DeviceConnection::toggle_half_duplex(bool on)
{
    max_heartbeat_frequency_ = on ? MAX_HALF_DUPLEX_HEARTBEAT_FREQUENCY : MAX_HEARTBEAT_FREQUENCY;
    send_instruction(to_int(ID::TOGGLE_HALF_DUPLEX), QCborArray{on});
}

// The packet protocol on this end of the data pipe and the server have to use the same kind, so
// both are told.
void DeviceConnection::set_comms_protocol(CommsProtocol kind)
{
    if (zvl_protocol_)
        zvl_protocol_->set_protocol_type(kind);
    send_instruction(to_int(ID::SET_COMMS_PROTOCOL), QCborArray{to_int(kind)});
}

// An absent id is sent as an explicit null, so the array has one element either way: [4] or
// [null].
void DeviceConnection::create_master_arm_slave(std::optional<int> slave_connection_id)
{
    send_instruction(to_int(ID::ADD_MA_SLAVE),
                     QCborArray{slave_connection_id ? QCborValue(*slave_connection_id) : QCborValue(nullptr)});
}

void DeviceConnection::remove_master_arm_slave() { send_instruction(to_int(ID::REMOVE_MA_SLAVE), {}); }
