/*
 * Gives callers one handle per device connection and carries packets, raw bytes and requests over
 * the connection server's link, or straight through a serial port or UDP socket in direct mode.
 * The link is made later, from the event loop; callbacks and settings given before that are stored
 * and applied by attach_link(). Received bytes collect in a bounded buffer that read() cuts into
 * frames. One mutex guards that buffer, another the direct port. The handle may be destroyed while
 * a coroutine is suspended, so coroutines keep a copy of its alive flag and test it after a wait.
 */
#include "HC_Core/commconnection.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/serial_direct_connection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/linked_product.h"
#include "HC_Core/packetid.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/qt_format.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"

#include <QCborArray>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int REQUEST_ID = static_cast<int>(PacketID::REQUEST);

// The list is created on first use, so it does not depend on the order in which static objects are
// built. It does not own the handles: the constructor adds one and the destructor takes it out.
std::vector<CommConnection *> &registry()
{
    static std::vector<CommConnection *> list;
    return list;
}

int next_uid = 0;

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = getLogger("HC_Core.commconnection");
    return logger;
}

QCborArray serial_parameters(const QString &port, int baudrate, int byte_size, const QString &parity,
                             double stop_bits)
{
    return QCborArray{port, baudrate, byte_size, parity, stop_bits};
}

// The cast cuts off fractions: 0.0004 s becomes 0 ms. A caller that must not get zero has to raise
// the result itself.
std::chrono::milliseconds to_ms(CommConnection::Seconds s)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

// Takes the callbacks' registrations off the link; the callbacks themselves stay.
template <typename Entries, typename ByteEntries>
void unlink_callbacks(DeviceConnection &dc, Entries &packets, Entries &heartbeats, ByteEntries &bytes)
{
    for (auto &[t, e] : packets)
        dc.remove_packet_callback(e.link_token);
    for (auto &[t, e] : heartbeats)
        dc.remove_heartbeat_callback(e.link_token);
    for (auto &[t, e] : bytes)
        dc.remove_bytes_callback(e.link_token);
}

// Forgets the callback under this token (nothing when there is none), its registration on the
// link through unlink first.
template <typename Entries, typename Unlink>
void forget_callback(Entries &entries, hc::CallbackToken token, Unlink unlink)
{
    auto it = entries.find(token);
    if (it == entries.end())
        return;
    // The caller's token finds the entry, but the link knows the callback under a token of its
    // own, which is stored there and has to be read before the erase.
    unlink(it->second.link_token);
    entries.erase(it);
}

} // namespace

const std::vector<CommConnection *> &CommConnection::connections() { return registry(); }

ConnectionClient *CommConnection::connection_client() { return ConnectionClient::instance; }

CommConnection::CommConnection(QObject *parent) : PacketConnection(parent), uid(next_uid++)
{
    // The name is picked before this handle joins the list, so the search looks at the other
    // connections alone.
    name = free_name();
    registry().push_back(this);
    // The link is made once the event loop runs, so a connection may be created before it.
    QTimer::singleShot(0, this, [this] { run_task(create_link(), "create_link"); });
}

CommConnection::~CommConnection()
{
    *alive_ = false;
    // Ends the watchdog's sleep. Its coroutine resumes from the event loop after this object is
    // gone, sees the cancelled token and returns without touching a member.
    udp_watchdog_cancel_.cancel();
    close_direct_port();
    std::erase(registry(), this);
    // The link can outlive this handle, and the callbacks registered on it below capture this, so
    // they have to come off here.
    if (device_connection_) {
        if (connected_token_)
            device_connection_->connected_callbacks.remove(connected_token_);
        if (bytes_token_)
            device_connection_->remove_bytes_callback(bytes_token_);
        if (dispatch_token_)
            device_connection_->remove_packet_callback(dispatch_token_);
        unlink_callbacks(*device_connection_, packet_callbacks_, heartbeat_callbacks_, byte_callbacks_);
    }
}

// ---------------------------------------------------------------------------------------------
// Tasks

QCoro::Task<> CommConnection::guarded(QCoro::Task<> task, std::string what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        log()->error("{}: {}", what, e.what());
    }
}

// The task has already run up to its first wait when it arrives here. The guarding task is dropped
// at once, and QCoro lets a dropped task run to its end. The text is built now because the handle
// may be gone by the time a failure is logged.
void CommConnection::run_task(QCoro::Task<> task, const char *what)
{
    // Runs on its own; a failure is logged, never lost.
    guarded(std::move(task), fmt::format("{} ({})", what, name));
}

// ---------------------------------------------------------------------------------------------
// The server link

QCoro::Task<> CommConnection::create_link()
{
    // The copy shares ownership of the flag, so it can still be read after this handle has been
    // destroyed, which a member could not.
    const auto alive = alive_;
    ConnectionClient *client = connection_client();
    // Setting the event on failure as well wakes those in wait_for_link() at once; they find no
    // link and get null instead of sitting out the time-out.
    if (!client) {
        link_failed_ = true;
        link_ready_.set();
        throw ConnectionError("no connection client: the connection server is not running");
    }
    DeviceConnection *dc = nullptr;
    try {
        dc = co_await client->create_connection(name);
    } catch (...) {
        // Members are touched only while the handle exists, but the exception is passed on either
        // way so that guarded() logs it.
        if (*alive) {
            link_failed_ = true;
            link_ready_.set();
        }
        throw;
    }
    // The client may have been replaced during the wait too, so it is compared with the current
    // instance before it is used.
    if (!*alive) {
        // The handle went while the server made its link: give the id back.
        if (dc && ConnectionClient::instance == client)
            client->remove_connection(dc->connection_device_id);
        co_return;
    }
    if (!dc) {
        link_failed_ = true;
        link_ready_.set();
        co_return;
    }
    attach_link(dc);
    link_ready_.set();
}

void CommConnection::attach_link(DeviceConnection *dc)
{
    // Set before the loops below, since attach_entry() does nothing without a link.
    device_connection_ = dc;
    bytes_token_ = dc->add_bytes_callback([this](const QByteArray &chunk) { on_bytes(chunk); });
    dispatch_token_ = dc->add_packet_callback(
        255, 4095, [this](int d, int p, const PacketValue &v) { on_packet(d, p, v); });
    for (auto &[t, e] : packet_callbacks_)
        attach_entry(e, false);
    for (auto &[t, e] : heartbeat_callbacks_)
        attach_entry(e, true);
    for (auto &[t, e] : byte_callbacks_)
        e.link_token = dc->add_bytes_callback(e.fn);
    // Forwards the link's state to this handle's own registry, so subscribers can sign up before a
    // link exists.
    connected_token_ = dc->connected_callbacks.add([this](bool c) { connected_callbacks.dispatch(c); });
    // Settings written before the link existed.
    if (half_duplex_)
        dc->toggle_half_duplex(true);
    if (comms_protocol_ != CommsProtocol::ZVL && dc->zvl_protocol())
        dc->set_comms_protocol(comms_protocol_);
    // The flag is cleared first, and with the link in place the call now goes to the server
    // instead of being stored again.
    if (pending_slave_set_) {
        pending_slave_set_ = false;
        create_master_arm_slave(*pending_slave_);
    }
}

void CommConnection::attach_entry(Entry &e, bool heartbeat)
{
    // Without a link the entry just stays in its map, and attach_link() comes back for it.
    if (!device_connection_)
        return;
    e.link_token = heartbeat ? device_connection_->add_heartbeat_callback(e.device_id, e.packet_id, e.fn, e.frequency)
                             : device_connection_->add_packet_callback(e.device_id, e.packet_id, e.fn);
}

QCoro::Task<DeviceConnection *> CommConnection::wait_for_link()
{
    if (device_connection_)
        co_return device_connection_.data();
    if (link_failed_)
        co_return nullptr;
    const auto alive = alive_;
    // Waiting on a copy keeps the event's state alive even when the handle is destroyed in the
    // meantime.
    const auto event = link_ready_;
    // The result is not needed: after a time-out or a failed link the pointer below is still null,
    // and that is what callers test.
    co_await event.wait(link_wait);
    if (!*alive)
        co_return nullptr;
    co_return device_connection_.data();
}

void CommConnection::set_type(CommType type) { type_ = type; }

void CommConnection::set_type(int value)
{
    // A number without a member name, such as 7, is refused before it is stored. 5 passes, being a
    // member, and async_config_connection() then throws for it.
    if (!enum_name(static_cast<CommType>(value)))
        throw std::invalid_argument(fmt::format("Unknown Type {}", value));
    type_ = static_cast<CommType>(value);
}

bool CommConnection::sending_enabled() const { return sending_switch::enabled(); }

void CommConnection::set_half_duplex(bool on)
{
    half_duplex_ = on;
    if (device_connection_)
        device_connection_->toggle_half_duplex(on);
    // Otherwise attach_link applies it.
}

void CommConnection::set_comms_protocol(CommsProtocol kind)
{
    // Stored even without a link, because read() splits the received bytes by this value.
    comms_protocol_ = kind;
    if (device_connection_ && device_connection_->zvl_protocol())
        device_connection_->set_comms_protocol(kind);
}

void CommConnection::config_connection(const ConnectionConfig &c)
{
    // The settings are stored during the call, so they can be read back right after it, while the
    // work on the link goes on as a task.
    switch (type_) {
    case CommType::SERIAL:
    case CommType::SERIAL_FTDI:
        serial_port = c.port;
        baudrate = c.baudrate;
        byte_size = c.byte_size;
        parity = c.parity;
        stop_bits = c.stop_bits;
        timeout = c.timeout;
        break;
    case CommType::UDP:
    case CommType::TCP:
        socket_ip = c.ip;
        socket_port = c.port.toInt();
        timeout = c.timeout;
        break;
    default:
        break;
    }
    // A lambda with parameters instead of captures: parameters are copied into the coroutine
    // frame, whereas captures would die with the lambda at the end of this function.
    auto task = [](CommConnection *self, ConnectionConfig config) -> QCoro::Task<> {
        co_await self->async_config_connection(std::move(config));
    };
    run_task(task(this, c), "config_connection");
}

QCoro::Task<bool> CommConnection::async_config_connection(ConnectionConfig c)
{
    const auto alive = alive_;
    bool ok = false;
    switch (type_) {
    case CommType::NONE:
        ok = co_await set_none();
        break;
    case CommType::SERIAL:
        serial_port = c.port, baudrate = c.baudrate, byte_size = c.byte_size, parity = c.parity,
        stop_bits = c.stop_bits;
        ok = co_await set_serial(c.port, c.baudrate, c.byte_size, c.parity, c.stop_bits);
        break;
    case CommType::UDP:
        socket_ip = c.ip, socket_port = c.port.toInt();
        ok = co_await set_udp(c.ip, c.port.toInt());
        break;
    case CommType::TCP:
        socket_ip = c.ip, socket_port = c.port.toInt();
        ok = co_await set_tcp(c.ip, c.port.toInt());
        break;
    case CommType::SERIAL_FTDI:
        ok = co_await set_serial_ftdi(c.port, c.baudrate, c.byte_size, c.parity, c.stop_bits);
        break;
    case CommType::SERIAL_LIBFTDI:
        throw NotImplementedError("SERIAL_LIBFTDI connections are not implemented");
    case CommType::SIMULATOR:
        // Nothing is sent for a simulator here; its parameters go to the link through
        // set_simulator().
        ok = true;
        break;
    }
    // The calls above wait for the server, so the handle may be gone, and start() is a member
    // call.
    if (!*alive)
        co_return false;
    const int started = co_await start();
    co_return ok && started == 1;
}

QCoro::Task<bool> CommConnection::set_link_type(CommType type, QCborValue parameters, bool clear_buffer)
{
    if (clear_buffer)
        clear_bytes();
    const auto alive = alive_;
    DeviceConnection *dc = co_await wait_for_link();
    if (!*alive)
        co_return false;
    // Two outcomes are kept apart: false means the handle went away during the wait, an exception
    // means the server gave no link.
    if (!dc)
        throw ConnectionError(fmt::format("{}: the connection server gave no link in time", name));
    co_await dc->set_type(type, std::move(parameters));
    co_return true;
}

QCoro::Task<bool> CommConnection::set_none() { return set_link_type(CommType::NONE, {}); }

QCoro::Task<bool> CommConnection::set_serial(QString port, int baud, int bits, QString par, double stop)
{
    return set_link_type(CommType::SERIAL, serial_parameters(port, baud, bits, par, stop));
}

QCoro::Task<bool> CommConnection::set_udp(QString ip, int port)
{
    const auto alive = alive_;
    QCborValue params = QCborArray{ip, port};
    auto task = set_link_type(CommType::UDP, std::move(params));
    const bool ok = co_await std::move(task);
    // Armed after the link has switched to UDP, so the time spent waiting for the server does not
    // eat into the first deadline.
    if (*alive)
        arm_udp_watchdog();
    co_return ok;
}

QCoro::Task<bool> CommConnection::set_tcp(QString ip, int port)
{
    return set_link_type(CommType::TCP, QCborArray{ip, port});
}

QCoro::Task<bool> CommConnection::set_serial_ftdi(QString port, int baud, int bits, QString par, double stop)
{
    return set_link_type(CommType::SERIAL_FTDI, serial_parameters(port, baud, bits, par, stop));
}

QCoro::Task<bool> CommConnection::set_simulator(QCborValue joints, std::optional<int> base_comms_device_id,
                                                std::optional<int> compute_device_id)
{
    // Unlike the other set_ calls this one does not wait for the link, so it throws when called
    // too early.
    if (!device_connection_)
        throw ConnectionError(fmt::format("{}: set_simulator before the server link exists", name));
    // A missing id is sent as null, so the array keeps three places: joints, base device, compute
    // device.
    QCborArray params{joints, base_comms_device_id ? QCborValue(*base_comms_device_id) : QCborValue(nullptr),
                      compute_device_id ? QCborValue(*compute_device_id) : QCborValue(nullptr)};
    co_await device_connection_->set_type(CommType::SIMULATOR, params);
    co_return true;
}

// The returned 0 says nothing about success: start() runs as a task, and its failure goes to the
// log. With type NONE nothing is started.
int CommConnection::connect()
{
    if (type_ != CommType::NONE)
        run_task([](CommConnection *self) -> QCoro::Task<> { co_await self->start(); }(this), "connect");
    return 0;
}

QCoro::Task<int> CommConnection::start()
{
    const auto alive = alive_;
    DeviceConnection *dc = co_await wait_for_link();
    // 0 means the handle went away during the wait, 1 below means the link was started, and a
    // missing link is an exception.
    if (!*alive)
        co_return 0;
    if (!dc)
        throw ConnectionError(fmt::format("{}: the connection server gave no link in time", name));
    co_await dc->start();
    co_return 1;
}

void CommConnection::close()
{
    clear_bytes();
    run_task(
        [](CommConnection *self) -> QCoro::Task<> {
            // The lambda runs up to its first wait inside the call to close(), so self is still
            // valid when the flag is copied.
            const auto alive = self->alive_;
            // close() may be called before the link exists, so the stop waits for it instead of
            // being lost.
            DeviceConnection *dc = co_await self->wait_for_link();
            if (*alive && dc)
                co_await dc->stop();
        }(this),
        "close");
}

// Detaches the handle from products, callbacks and the server but does not destroy it: it stays in
// the connection list until its destructor runs.
QCoro::Task<> CommConnection::remove_connection()
{
    // With type NONE the watchdog would end by itself at its next step, and connect() no longer
    // starts anything.
    type_ = CommType::NONE;
    udp_watchdog_cancel_.cancel();
    const auto &all = registry();
    // Products move to the first connection in the list. When that is this one, they are left
    // without a connection.
    CommConnection *fallback = all.empty() ? nullptr : all.front();
    if (fallback == this)
        fallback = nullptr;
    // Copy: moving a product may change the product list.
    const auto products = LinkedProduct::instances();
    for (LinkedProduct *p : products)
        if (p->connection() == this)
            p->set_connection(fallback);
    if (device_connection_) {
        unlink_callbacks(*device_connection_, packet_callbacks_, heartbeat_callbacks_, byte_callbacks_);
    }
    packet_callbacks_.clear();
    heartbeat_callbacks_.clear();
    byte_callbacks_.clear();
    if (device_connection_) {
        DeviceConnection *dc = device_connection_;
        if (connected_token_)
            dc->connected_callbacks.remove(connected_token_);
        connected_token_ = 0;
        dc->remove_bytes_callback(bytes_token_);
        dc->remove_packet_callback(dispatch_token_);
        bytes_token_ = dispatch_token_ = 0;
        // Cleared before the wait below, so that nothing is sent over this link while the server
        // removes it. The local pointer is kept to read the id.
        device_connection_ = nullptr;
        link_failed_ = true; // no new link for a removed handle
        if (ConnectionClient *client = connection_client())
            co_await client->remove_connection(dc->connection_device_id);
    }
}

bool CommConnection::connected() const
{
    // In direct mode the server's view of the link does not count. A UDP socket has no connection
    // that could drop, so it reports true; a serial port is asked itself.
    if (direct_) {
        if (type_ == CommType::UDP)
            return true;
        return serial_device_ && serial_device_->connected();
    }
    return device_connection_ && device_connection_->connected();
}

// ---------------------------------------------------------------------------------------------
// Sending

int CommConnection::send(int device_id, int packet_id, const PacketValue &data, bool, bool v2, bool override)
{
    // A negative id or an empty value is turned down with 0, before anything queued is touched.
    if (device_id < 0 || packet_id < 0 || data.is_none())
        return 0;
    // While draining_queue_ is set, a MODE takes nothing out of send_queue_.
    if (packet_id == static_cast<int>(PacketID::MODE) && !draining_queue_) {
        // A MODE still queued for the same device (any device, when this one is for all) is out of
        // date: drained after this one it would undo it, a stop included.
        constexpr int ALL_DEVICES = 255;
        // A new MODE for device 3 removes queued MODE entries for 3 but leaves one for 255 in
        // place. A new MODE for 255 removes them for every device.
        std::erase_if(send_queue_, [device_id](const commconnection_methods::SendQueueEntry &e) {
            return e.packet_id == static_cast<int>(PacketID::MODE) &&
                   (device_id == ALL_DEVICES || e.device_id == device_id);
        });
    }
    if (direct_) {
        // Direct mode bypasses the link, so the sending switch is asked here. On the link path,
        // override is handed on to the link's own send().
        if (!sending_switch::may_send(packet_id, data, override))
            return 0;
        QByteArray payload;
        // A value that cannot be encoded is logged and answered with 0, so callers of send() need
        // not catch it.
        try {
            payload = zvl_packet_values::encode_value(packet_id, data);
        } catch (const std::exception &e) {
            log()->warn("send(): {} {} {}: {}", device_id, packet_id, data.to_string(), e.what());
            return 0;
        }
        // v2 takes effect in direct mode alone; the link path below does not use it.
        const auto option = v2 ? std::optional(PacketOption::PROTOCOL_V2 | PacketOption::FWD_ALLOW |
                                               PacketOption::IS_DEMAND)
                               : std::nullopt;
        return direct_write(zvl_packet_functions::encode_zvl_packet(device_id, packet_id, payload, option),
                            "Direct serial connection write error")
                   ? 1
                   : 0;
    }
    if (!device_connection_)
        return 0;
    device_connection_->send(device_id, packet_id, data, override);
    // 1 means that the packet was handed to the link, not that the device received it.
    return 1;
}

// Differs from send() in three ways: there is no override, no v2 option, and queued MODE packets
// are left alone.
int CommConnection::send_control(int device_id, int packet_id, const PacketValue &data)
{
    if (device_id < 0 || packet_id < 0 || data.is_none())
        return 0;
    if (direct_) {
        if (!sending_switch::may_send(packet_id, data, false))
            return 0;
        try {
            return direct_write(zvl_packet_functions::encode_zvl_packet(
                                    device_id, packet_id, zvl_packet_values::encode_value(packet_id, data)),
                                "Write error:")
                       ? 1
                       : 0;
        } catch (const std::exception &e) {
            log()->warn("send_control(): {} {} {}: {}", device_id, packet_id, data.to_string(), e.what());
        }
        return 0;
    }
    if (!device_connection_)
        return 0;
    device_connection_->send_control(device_id, packet_id, data);
    return 1;
}

// send_raw() reports a failure as -1, so a count of 0 still counts as success here.
int CommConnection::send_bytes(const QByteArray &bytes) { return send_raw(bytes) >= 0 ? 1 : 0; }

int CommConnection::send_raw(const QByteArray &bytes)
{
    if (direct_) {
        // Held through the write, so that close_direct_port() on another thread cannot take the
        // port away in the middle.
        std::lock_guard lock(direct_mutex_);
        if (type_ == CommType::SERIAL || type_ == CommType::SERIAL_FTDI) {
            if (!serial_device_)
                return -1;
            const auto n = serial_device_->send_bytes(bytes);
            return n && *n >= 0 ? *n : -1;
        }
        // Direct UDP ends in this exception, not in -1, so callers have to handle both.
        throw NotImplementedError("send_raw(): direct writes exist only for serial connections");
    }
    if (!device_connection_ || !device_connection_->data_channel() || !device_connection_->data_channel()->connected())
        return -1;
    device_connection_->send_bytes(bytes);
    // The link gives no count back, so the full size is reported once the bytes are handed over.
    return int(bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CommConnection::on_bytes(const QByteArray &chunk)
{
    const auto now = clock();
    {
        std::lock_guard lock(buffer_mutex_);
        time_of_last_bytes_ = now;
        // A chunk that fills the buffer by itself replaces it, and its newest bytes are the ones
        // kept.
        if (chunk.size() >= BUFF_SIZE) {
            buffer_ = chunk.right(BUFF_SIZE);
        } else {
            // The oldest bytes make room. If BUFF_SIZE were 100, with 90 bytes held and 30
            // arriving, the excess would be 20, cut from the front, and 100 would remain.
            const qsizetype excess = buffer_.size() + chunk.size() - BUFF_SIZE;
            if (excess > 0)
                buffer_.remove(0, excess);
            buffer_.append(chunk);
        }
    }
    // Done after the buffer lock is released, so a subscriber told about the change may read the
    // buffer itself.
    if (type_ == CommType::UDP) {
        udp_deadline_ = now + std::chrono::duration_cast<Clock::duration>(UDP_DEADLINE);
        set_udp_silent(false);
    }
}

void CommConnection::set_udp_silent(bool silent)
{
    // Subscribers hear about changes only, although on_bytes() calls this for each chunk.
    if (silent == udp_silent_)
        return;
    udp_silent_ = silent;
    udp_silent_callbacks.dispatch(silent);
}

void CommConnection::on_packet(int device_id, int packet_id, const PacketValue &value)
{
    // A reply that a queued write with callback waits for.
    for (auto it = temporary_callbacks.begin(); it != temporary_callbacks.end();) {
        // One answer serves all records waiting for this device and packet id, so the loop goes on
        // after a match. An incoming REQUEST packet settles none of them.
        if (it->device_id == device_id && it->packet_id == packet_id && packet_id != REQUEST_ID) {
            // Copied out first, because the erase destroys the record that holds it.
            const auto callback = it->callback;
            it = temporary_callbacks.erase(it);
            if (callback && *callback)
                (*callback)(device_id, packet_id, value);
        } else {
            ++it;
        }
    }
    // A find followed by an erase takes out a single entry per answer.
    if (!loop.awaited_replies.empty()) {
        if (auto it = loop.awaited_replies.find({device_id, packet_id}); it != loop.awaited_replies.end())
            loop.awaited_replies.erase(it);
    }
    emit packet_seen(device_id, packet_id);
}

QByteArray CommConnection::take_direct_bytes(int byte_count, bool *error)
{
    *error = false;
    std::lock_guard lock(direct_mutex_);
    if (type_ == CommType::UDP) {
        // A closed socket counts as having no data, not as an error. So after direct_failed() has
        // closed it, further reads stay quiet and do not report the failure again.
        if (udp_socket_ < 0)
            return {};
        QByteArray data(byte_count, '\0');
        // Each call takes one datagram, and what does not fit in byte_count is lost, as recv()
        // cuts datagrams off.
        const ssize_t n = ::recv(udp_socket_, data.data(), size_t(byte_count), 0);
        if (n < 0) {
            // The socket does not block, so these two codes just mean that nothing has arrived
            // yet.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                *error = true;
            return {};
        }
        data.resize(n);
        return data;
    }
    if (!serial_device_)
        return {};
    const auto bytes = serial_device_->read_bytes(byte_count);
    // No value is a read error; an empty array means the port had nothing to give.
    if (!bytes) {
        *error = true;
        log()->warn("Direct serial connection read error on {}", serial_port);
        return {};
    }
    return *bytes;
}

std::vector<QByteArray> CommConnection::read(int byte_count)
{
    QByteArray data;
    if (direct_) {
        bool error = false;
        // Runs before the buffer lock is taken, so a read from the port does not hold up
        // on_bytes().
        data = take_direct_bytes(byte_count, &error);
        if (error) {
            direct_failed(QStringLiteral("read error"));
            return {};
        }
    }
    // One lock from taking the bytes to keeping the remainder: readers on other threads never
    // interleave their halves of a frame.
    std::lock_guard lock(buffer_mutex_);
    // The swap takes the whole buffer without copying and leaves it empty. byte_count matters in
    // direct mode alone.
    if (!direct_)
        data.swap(buffer_);
    if (data.isEmpty())
        return {};
    if (direct_)
        time_of_last_bytes_ = clock();
    // The start of a frame left by the last call goes in front. If a frame arrives as "ab" and
    // then "c" with its end, the first call keeps "ab" and returns nothing, and the second returns
    // the whole frame.
    if (!remainder_.isEmpty())
        data.prepend(remainder_);
    auto split = zvl_protocol::packet_splitter(data, comms_protocol_);
    remainder_ = std::move(split.remainder);
    std::vector<QByteArray> frames;
    frames.reserve(size_t(split.frames.size()));
    // Two frame ends in a row give an empty frame, which is dropped here.
    for (auto &f : split.frames)
        if (!f.isEmpty())
            frames.push_back(std::move(f));
    return frames;
}

void CommConnection::drop_received_frames()
{
    // The short way below needs a zero byte as frame end. Other protocols, and direct mode, do a
    // full read() and throw the frames away.
    if (direct_ || !zvl_protocol::zero_terminated(comms_protocol_)) {
        read();
        return;
    }
    std::lock_guard lock(buffer_mutex_);
    if (buffer_.isEmpty())
        return;
    // Emptied, not released: this runs for every connection many times a second, and freeing and
    // growing the buffers each time only churns the heap.
    const qsizetype last_zero = buffer_.lastIndexOf('\0');
    if (last_zero >= 0)
        remainder_.resize(0);
    // With "w" kept and "x0y0z" buffered (0 being the zero byte), last_zero is 3, so "w" goes and
    // "z" is kept. Without a zero it is -1, and the whole buffer is added behind "w".
    remainder_.append(QByteArrayView(buffer_).sliced(last_zero + 1));
    // No frame is longer than the buffer: older bytes of an endless run without a frame end go.
    if (remainder_.size() > BUFF_SIZE)
        remainder_.remove(0, remainder_.size() - BUFF_SIZE);
    buffer_.resize(0);
}

QByteArray CommConnection::read_bytes(int byte_count)
{
    // Raw access without splitting into frames. Errors are handled as in read(), by giving the
    // link back to the server.
    if (direct_) {
        bool error = false;
        QByteArray data = take_direct_bytes(byte_count, &error);
        if (error)
            direct_failed(QStringLiteral("read error"));
        return data;
    }
    if (!device_connection_)
        return {};
    std::lock_guard lock(buffer_mutex_);
    // This is the buffer that read() empties too, so bytes taken here no longer reach the frame
    // splitter.
    QByteArray out = buffer_.left(byte_count);
    buffer_.remove(0, out.size());
    return out;
}

void CommConnection::clear_bytes()
{
    std::lock_guard lock(buffer_mutex_);
    buffer_.clear();
}

int CommConnection::buffered_bytes() const
{
    std::lock_guard lock(buffer_mutex_);
    return int(buffer_.size());
}

std::optional<CommConnection::Clock::time_point> CommConnection::time_of_last_bytes() const
{
    std::lock_guard lock(buffer_mutex_);
    return time_of_last_bytes_;
}

// ---------------------------------------------------------------------------------------------
// Requests

QCoro::Task<std::optional<PacketValue>> CommConnection::request_value(int device_id, int packet_id,
                                                                      Seconds timeout, bool override)
{
    // No value means that nothing was sent. A request that went out without an answer ends in
    // ProtocolTimeoutError instead.
    if (direct_ || !device_connection_)
        co_return std::nullopt;
    auto result = co_await device_connection_->request(device_id, packet_id, timeout, override);
    co_return result;
}

QCoro::Task<RequestReply> CommConnection::request(int device_id, int packet_id, double timeout_s, bool override)
{
    // Turns the outcomes of request_value() into a status. Exceptions other than the time-out pass
    // through to the caller.
    try {
        auto value = co_await request_value(device_id, packet_id, Seconds(timeout_s), override);
        if (!value)
            co_return RequestReply{RequestStatus::NotSent, {}};
        co_return RequestReply{RequestStatus::Reply, std::move(*value)};
    } catch (const ProtocolTimeoutError &) {
        co_return RequestReply{RequestStatus::Timeout, {}};
    }
}

QCoro::Task<std::optional<bool>> CommConnection::set(int device_id, int packet_id, PacketValue data, Seconds timeout)
{
    // Unlike request_value(), which hands override to the link, a write is refused here as soon as
    // sending is switched off.
    if (direct_ || !device_connection_ || !sending_enabled())
        co_return std::nullopt;
    auto result = co_await device_connection_->set(device_id, packet_id, std::move(data), timeout);
    co_return result;
}

QCoro::Task<std::optional<std::pair<bool, PacketValue>>> CommConnection::set2(int device_id, int packet_id,
                                                                              PacketValue data, Seconds timeout)
{
    if (direct_ || !device_connection_ || !sending_enabled())
        co_return std::nullopt;
    auto result = co_await device_connection_->set2(device_id, packet_id, std::move(data), timeout);
    co_return result;
}

QCoro::Task<SetReply> CommConnection::set_checked(int device_id, int packet_id, PacketValue data, double timeout_s)
{
    try {
        const std::optional<bool> done = co_await set(device_id, packet_id, std::move(data), Seconds(timeout_s));
        if (!done)
            co_return SetReply{};
        // A differing answer does not arrive as false here but as SetResponseError, caught below.
        // False therefore maps to NotSent.
        co_return SetReply{*done ? SetStatus::Confirmed : SetStatus::NotSent, {}};
    } catch (const ProtocolTimeoutError &) {
        co_return SetReply{SetStatus::Timeout, {}};
    } catch (const SetResponseError &) {
        co_return SetReply{SetStatus::Mismatch, {}};
    }
}

QCoro::Task<SetReply> CommConnection::set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s)
{
    try {
        auto reply = co_await set2(device_id, packet_id, std::move(data), Seconds(timeout_s));
        if (!reply)
            co_return SetReply{};
        // set2() reports a differing answer as false together with the value, so the mismatch can
        // be returned with what the device said.
        co_return SetReply{reply->first ? SetStatus::Confirmed : SetStatus::Mismatch, std::move(reply->second)};
    } catch (const ProtocolTimeoutError &) {
        co_return SetReply{SetStatus::Timeout, {}};
    }
}

// Blocks the calling thread, polling the port until the answer or the time-out. Frames that do not
// match are dropped, not passed to the callbacks.
PacketValue CommConnection::direct_request(int device_id, int packet_id, Seconds timeout)
{
    // An id above 255 is sent as two bytes, low one first: 300 becomes 44 and 1. Both forms set
    // override for the sending switch.
    if (packet_id > 255)
        send(device_id, REQUEST_ID, PacketValue::bytes({uint8_t(packet_id & 0xFF), uint8_t(packet_id >> 8)}), false,
             true, true);
    else
        send(device_id, REQUEST_ID, PacketValue::ints({packet_id}), false, false, true);
    const auto deadline = clock() + std::chrono::duration_cast<Clock::duration>(timeout);
    const bool is_float = is_float_packet_id(packet_id);
    while (clock() < deadline) {
        for (const QByteArray &frame : read()) {
            const auto p = zvl_packet_functions::parse_zvl_packet(frame);
            if (p.device_id != device_id || p.packet_id != packet_id)
                continue;
            if (is_float) {
                PacketValue::FloatList values;
                // Four bytes make one value, and a tail that is too short is ignored: 10 bytes
                // give two floats. memcpy is used because the payload need not be aligned for a
                // float.
                for (qsizetype i = 0; i + 4 <= p.payload.size(); i += 4) {
                    float f;
                    std::memcpy(&f, p.payload.constData() + i, 4);
                    values.push_back(f);
                }
                return PacketValue::floats(std::move(values));
            }
            return PacketValue::bytes(PacketValue::Bytes(p.payload.begin(), p.payload.end()));
        }
        // Without this pause the loop would keep a processor core busy until the deadline.
        std::this_thread::sleep_for(direct_poll);
    }
    throw ProtocolTimeoutError(fmt::format("direct_request(): no answer to packet {} from device {} within {} s",
                                           packet_id, device_id, timeout.count()));
}

// ---------------------------------------------------------------------------------------------
// Callbacks

hc::CallbackToken CommConnection::add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback)
{
    // Packet, heartbeat and byte callbacks draw on one counter, so a token is unique across the
    // three maps. It stays the same when the link is made later; the link's own token is kept
    // inside the entry.
    const auto token = ++last_token_;
    Entry &e = packet_callbacks_[token] = Entry{device_id, packet_id, std::move(callback)};
    attach_entry(e, false);
    return token;
}

// The token alone identifies the callback; the two ids are accepted but not looked at.
void CommConnection::remove_packet_callback(int, int, hc::CallbackToken token)
{
    forget_callback(packet_callbacks_, token, [this](hc::CallbackToken link) {
        if (device_connection_)
            device_connection_->remove_packet_callback(link);
    });
}

hc::CallbackToken CommConnection::add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                                         double frequency)
{
    const auto token = ++last_token_;
    // The frequency is kept with the entry, so attach_link() can register the heartbeat later at
    // the same rate.
    Entry &e = heartbeat_callbacks_[token] = Entry{device_id, packet_id, std::move(callback), frequency};
    attach_entry(e, true);
    return token;
}

void CommConnection::remove_heartbeat_callback(int, int, hc::CallbackToken token)
{
    forget_callback(heartbeat_callbacks_, token, [this](hc::CallbackToken link) {
        if (device_connection_)
            device_connection_->remove_heartbeat_callback(link);
    });
}

hc::CallbackToken CommConnection::add_byte_callback(BytesFn callback)
{
    const auto token = ++last_token_;
    ByteEntry &e = byte_callbacks_[token] = ByteEntry{std::move(callback)};
    // Without a link the callback waits in the map, and attach_link() registers it.
    if (device_connection_)
        e.link_token = device_connection_->add_bytes_callback(e.fn);
    return token;
}

void CommConnection::remove_byte_callback(hc::CallbackToken token)
{
    forget_callback(byte_callbacks_, token, [this](hc::CallbackToken link) {
        if (device_connection_)
            device_connection_->remove_bytes_callback(link);
    });
}

// ---------------------------------------------------------------------------------------------
// Master-arm pairing

void CommConnection::create_master_arm_slave(CommConnection *slave)
{
    if (!device_connection_) {
        // Made as soon as the link exists.
        pending_slave_ = slave;
        pending_slave_set_ = true;
        return;
    }
    // The id stays empty when there is no slave, and the call is still passed on to the link.
    std::optional<int> id;
    if (slave && slave->device_connection_)
        id = slave->device_connection_->connection_device_id;
    device_connection_->create_master_arm_slave(id);
}

void CommConnection::remove_master_arm_slave()
{
    // Also drops a pairing that is still waiting for the link; otherwise attach_link() would
    // create it after this removal.
    pending_slave_set_ = false;
    if (device_connection_)
        device_connection_->remove_master_arm_slave();
}

void CommConnection::set_bi_directional_filtered(bool on)
{
    ConnectionClient *client = connection_client();
    if (!device_connection_ || !client)
        return;
    client->protocol().send_instruction(device_connection_->connection_device_id,
                                        static_cast<int>(CommsInstructionID::MA_SET_FILTERED_BIDIRECTIONAL), on);
}

// ---------------------------------------------------------------------------------------------
// UDP watchdog

void CommConnection::arm_udp_watchdog()
{
    udp_deadline_ = clock() + std::chrono::duration_cast<Clock::duration>(UDP_FIRST_DEADLINE);
    // A new link is given its first deadline before it is called silent.
    set_udp_silent(false);
    // The old loop has to end first, or two watchdogs would reset the same link. A cancelled token
    // cannot be revived, so the new loop gets a fresh one.
    udp_watchdog_cancel_.cancel();
    udp_watchdog_cancel_ = hc::CancellationToken();
    udp_watchdog(udp_watchdog_cancel_);
}

// Does one check and returns how long to sleep before the next; no value ends the watchdog. The
// time comes in as an argument, so a step does not read the clock itself.
std::optional<CommConnection::Seconds> CommConnection::udp_watchdog_step(Clock::time_point now)
{
    if (type_ != CommType::UDP) {
        set_udp_silent(false);
        return std::nullopt;
    }
    if (!udp_deadline_)
        udp_deadline_ = now + std::chrono::duration_cast<Clock::duration>(UDP_FIRST_DEADLINE);
    // With a deadline at 10 s and now at 12 s, the link is called silent, and the next deadline is
    // counted from 12 s.
    if (now > *udp_deadline_) {
        set_udp_silent(true);
        // Silence is reported even when sending is off or the link is missing; just the reset
        // depends on both.
        if (sending_enabled() && device_connection_) {
            ++udp_resets;
            log()->info("UDP link {} silent: resetting it", name);
            // The reset runs as its own task, so the watchdog does not wait for it.
            run_task([](QPointer<DeviceConnection> dc) -> QCoro::Task<> {
                if (dc)
                    co_await dc->reset();
            }(device_connection_),
                     "udp reset");
        }
        udp_deadline_ = now + std::chrono::duration_cast<Clock::duration>(UDP_DEADLINE);
        return UDP_RESET_PAUSE;
    }
    // At 7 s with a deadline of 10 s this gives 3 s. If bytes arrive meanwhile, on_bytes() moves
    // the deadline, and the next step finds time left and sleeps again.
    return std::chrono::duration_cast<Seconds>(*udp_deadline_ - now);
}

QCoro::Task<> CommConnection::udp_watchdog(hc::CancellationToken token)
{
    const auto alive = alive_;
    while (!token.cancelled() && *alive) {
        const auto wait = udp_watchdog_step(clock());
        if (!wait)
            co_return;
        // to_ms() turns a rest of 0.4 ms into 0, and the loop would then spin without real pauses
        // until the deadline, so it sleeps for at least 1 ms.
        if (!co_await token.sleep(std::max(to_ms(*wait), 1ms)))
            co_return;
    }
}

// ---------------------------------------------------------------------------------------------
// Direct mode

bool CommConnection::direct_write(const QByteArray &frame, const char *serial_warning)
{
    // Refused here, since a write of zero bytes would match the frame's size below and count as
    // success.
    if (frame.isEmpty())
        return false;
    std::lock_guard lock(direct_mutex_);
    if (type_ == CommType::UDP) {
        if (udp_socket_ < 0)
            return false;
        if (::send(udp_socket_, frame.constData(), size_t(frame.size()), 0) != frame.size()) {
            log()->warn("Direct UDP connection write error: {}", std::strerror(errno));
            return false;
        }
        return true;
    }
    if (!serial_device_)
        return false;
    const auto n = serial_device_->send_bytes(frame);
    // A frame written in part is useless to the device, so a short count is a failure just like an
    // error.
    if (!n || *n != frame.size()) {
        log()->warn("{} on {}", serial_warning, serial_port);
        return false;
    }
    return true;
}

void CommConnection::close_direct_port()
{
    // Waits for a read or write in progress. The reset and the -1 make a second call harmless,
    // which matters because a failure, toggle_direct() and the destructor all come through here.
    std::lock_guard lock(direct_mutex_);
    if (serial_device_) {
        serial_device_->disconnect();
        serial_device_.reset();
    }
    if (udp_socket_ >= 0) {
        ::close(udp_socket_);
        udp_socket_ = -1;
    }
}

void CommConnection::direct_failed(const QString &why)
{
    // Never leave the link dead: hand it back to the server (on the loop's thread).
    log()->error("Direct mode on {} ended: {}; the connection server takes the link back", name, why);
    // Closed at once, on the calling thread, so that further reads and writes find no port until
    // the queued part has run.
    close_direct_port();
    // read() may be called from another thread, so the switch back is queued to the thread of this
    // object. direct_ is tested again there, because several failures can queue up before the
    // first is handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (direct_)
                run_task([](CommConnection *self) -> QCoro::Task<> { co_await self->toggle_direct(false); }(this),
                         "toggle_direct");
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> CommConnection::toggle_direct(bool on)
{
    const auto alive = alive_;
    if (!on) {
        if (!direct_) {
            log()->warn("Already not in direct mode");
            co_return true;
        }
        // The port has to be free before the server starts the link again, as both use the same
        // device.
        close_direct_port();
        direct_ = false;
        if (device_connection_)
            co_await device_connection_->start();
        co_return true;
    }
    if (direct_)
        co_return true;
    if (device_connection_) {
        co_await device_connection_->stop();
        // The stop is followed by a pause that leaves the server time to let go of the port before
        // it is opened here.
        co_await hc::CancellationToken().sleep(direct_port_release);
        if (!*alive)
            co_return false;
    }
    bool opened = false;
    QString why;
    {
        // The inner block ends the lock before the waits further down; a mutex must not stay
        // locked while the coroutine is suspended.
        std::lock_guard lock(direct_mutex_);
        if (type_ == CommType::SERIAL || type_ == CommType::SERIAL_FTDI) {
            log()->info("toggle_direct(): Could not open FTDI port {} through the FTDI driver; opening it as a "
                        "plain serial port",
                        serial_port);
            auto settings = SerialSettings::from_params(
                QVariantList{serial_port, baudrate, byte_size, parity, stop_bits});
            if (settings) {
                auto dev = std::make_unique<SerialDirectConnection>(*settings);
                // The device is stored only after it has opened, so the other methods do not meet
                // a half-made port.
                if (dev->open()) {
                    serial_device_ = std::move(dev);
                    opened = true;
                } else {
                    why = QStringLiteral("could not open %1").arg(serial_port);
                }
            } else {
                why = QStringLiteral("unusable serial settings for %1").arg(serial_port);
            }
        } else if (type_ == CommType::UDP) {
            // Non-blocking, so that recv() in take_direct_bytes() returns at once when no datagram
            // is there.
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(quint16(socket_port));
            // inet_pton() takes a numeric IPv4 address; a host name fails here. Connecting a
            // datagram socket sends nothing, it just fixes the peer.
            if (fd >= 0 && ::inet_pton(AF_INET, socket_ip.toLatin1().constData(), &peer.sin_addr) == 1 &&
                ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0) {
                // Connected: the socket takes datagrams from the device's address only.
                udp_socket_ = fd;
                opened = true;
            } else {
                why = QStringLiteral("could not open a UDP socket to %1:%2 (%3)")
                          .arg(socket_ip)
                          .arg(socket_port)
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
                if (fd >= 0)
                    ::close(fd);
            }
        } else {
            why = QStringLiteral("direct mode needs a serial or UDP connection");
        }
        // Set under the lock and only with an open port, so a failed attempt leaves the handle in
        // server mode.
        if (opened)
            direct_ = true;
    }
    // The link was stopped above to free the port, so it is started again before the failure is
    // reported.
    if (!opened) {
        log()->error("toggle_direct(): {}; the connection server keeps the link", why);
        if (device_connection_)
            co_await device_connection_->start();
        co_return false;
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Class operations

QString CommConnection::free_name(const QStringList &reserved)
{
    // Takes the lowest free number: with "Connection 1" and "Connection 3" in use it returns
    // "Connection 2". The reserved names count as taken although no handle has them yet.
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("Connection %1").arg(n);
        const auto &list = registry();
        if (!reserved.contains(candidate) &&
            std::none_of(list.begin(), list.end(), [&](const CommConnection *c) { return c->name == candidate; }))
            return candidate;
    }
}

QStringList CommConnection::get_printable_connection_list()
{
    QStringList names;
    for (const CommConnection *c : registry())
        names << c->name;
    return names;
}

QStringList CommConnection::get_connection_names_list()
{
    QStringList names;
    for (CommConnection *c : registry()) {
        // Unlike get_printable_connection_list(), this fills in a missing name from the uid and
        // stores it, so get_connection_with_name() can find the handle by the returned text.
        if (c->name.isEmpty())
            c->name = QStringLiteral("Connection %1").arg(c->uid);
        names << c->name;
    }
    return names;
}

CommConnection *CommConnection::get_connection_with_name(const QString &name)
{
    for (CommConnection *c : registry())
        if (c->name == name)
            return c;
    return nullptr;
}

CommConnection *CommConnection::get_connection_from_name(const QString &name)
{
    if (CommConnection *c = get_connection_with_name(name))
        return c;
    // An unknown name leads to the first connection in the list, so null comes back only when
    // there are no connections. Use get_connection_with_name() where a wrong name must be noticed.
    return registry().empty() ? nullptr : registry().front();
}
