/*
 * Sends the periodic traffic on all connections from one coroutine, and turns the list of
 * connections into JSON and back. The coroutine sleeps until a connection is due, then makes a
 * pass that drops old frames, steps the HID master arms and ticks the due connections. A tick
 * sends the queued packets first and, at every REQUESTS_INTERVAL-th turn, asks one product for its
 * heartbeat packets. Each connection carries its own timer, countdown and awaited replies in its
 * loop member, and the replies make a half-duplex link rest before it sends again.
 */
#include "HC_Core/connection_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"

#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr int REQUEST_ID = static_cast<int>(PacketID::REQUEST);
constexpr int BOOTLOADER_ID = static_cast<int>(PacketID::BOOTLOADER);

// Signed: the earlier time goes first, and swapped arguments give a negative number.
double seconds_between(CommConnection::Clock::time_point a, CommConnection::Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::vector<int> request_ids(const PacketValue &data)
{
    std::vector<int> ids;
    for (double d : data.to_doubles())
        ids.push_back(int(d));
    return ids;
}

// The ids a REQUEST really asks for: the padding zeros after the first id are no requests.
std::vector<int> answered_ids(const std::vector<int> &ids)
{
    std::vector<int> out;
    // An id of 0 in first place is a real request and is kept: {0, 0, 0} gives {0}, and {5, 7, 0,
    // 0} gives {5, 7}.
    for (size_t i = 0; i < ids.size(); ++i)
        if (i == 0 || ids[i] != 0)
            out.push_back(ids[i]);
    return out;
}

bool is_arm(const LinkedProduct *p) { return p->kind() == LinkedProduct::Kind::Arm; }

} // namespace

ConnectionManager *ConnectionManager::instance_ = nullptr;

ConnectionManager::ConnectionManager(QObject *parent) : QObject(parent)
{
    if (!instance_)
        instance_ = this;
    // Made just when the list is empty, so the fallback takes first place. That place matters:
    // user_connections_settings() skips it when saving, and pass() does not mark it as a
    // passthrough.
    if (CommConnection::connections().empty()) {
        auto *fallback = new CommConnection(this);
        fallback->set_type(CommType::NONE);
        fallback->name = QStringLiteral("NONE");
    }
}

// The sleeping coroutine holds its own copy of the alive_ pointer. Setting the flag tells it, when
// it wakes, that the manager is gone and no member may be touched.
ConnectionManager::~ConnectionManager()
{
    *alive_ = false;
    // A second manager may exist beside the registered one, and its end must not unregister the
    // first.
    if (instance_ == this)
        instance_ = nullptr;
}

ConnectionManager *ConnectionManager::get_instance()
{
    // The result is not stored here because the constructor registers the new object in instance_
    // itself.
    if (!instance_)
        new ConnectionManager();
    return instance_;
}

bool ConnectionManager::run_connection_loop() const { return sending_switch::enabled(); }

void ConnectionManager::set_run_connection_loop(bool on) { sending_switch::set_enabled(on); }

void ConnectionManager::external_load()
{
    for (CommConnection *c : CommConnection::connections())
        c->connect();
    set_run_connection_loop(true);
    // A second coroutine would double the traffic, so a running loop is left alone. The call is
    // not awaited: the loop runs up to its first sleep and goes on from the event loop.
    if (!loop_running_)
        communication_loop();
}

void ConnectionManager::remove_self()
{
    // Nothing is deleted here. The loop ends when it next checks kill_self_, which can be one
    // sleep later, and get_instance() builds a new manager from now on.
    set_run_connection_loop(false);
    kill_self_ = true;
    if (instance_ == this)
        instance_ = nullptr;
}

void ConnectionManager::add_hid_master_arm(HidMasterArmStep *arm)
{
    // An arm added twice would be stepped twice in a pass. The list holds bare pointers, so an arm
    // has to be taken out before it is destroyed.
    if (std::find(hid_arms_.begin(), hid_arms_.end(), arm) == hid_arms_.end())
        hid_arms_.push_back(arm);
}

void ConnectionManager::remove_hid_master_arm(HidMasterArmStep *arm) { std::erase(hid_arms_, arm); }

void ConnectionManager::print(std::string line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    printed.push_back(std::move(line));
    // Keeps the latest 100 lines; the 101st pushes out the oldest.
    if (printed.size() > 100)
        printed.erase(printed.begin());
}

// Both next_sleep() and pass() ask this, so the loop wakes at the fast rate exactly when there is
// an arm to step. True also means that the target and its connection are not null, which pass()
// relies on.
bool ConnectionManager::services(const HidMasterArmStep *arm)
{
    const LinkedProduct *target = arm->target_product();
    if (!target || !is_arm(target) || !arm->paired_with_target())
        return false;
    const CommConnection *c = target->connection();
    return c && c->connected();
}

QCoro::Task<> ConnectionManager::communication_loop()
{
    // The manager can be destroyed during a sleep. After a co_await, this flag must therefore be
    // tested before any member is read, which is why it stands first in the conditions below.
    const auto alive = alive_;
    loop_running_ = true;
    // The countdown starts full, so the first poll waits its turn: with an interval of 3, ticks
    // bring it to 2, 1 and 0, and the third one polls.
    for (CommConnection *c : CommConnection::connections())
        c->loop.request_interval_ctr = REQUESTS_INTERVAL;
    last_pass_ = CommConnection::clock();
    while (*alive && !kill_self_) {
        if (run_connection_loop()) {
            // Precise: a coarse timer may fire a little early and cost an extra pass.
            co_await hc::TimerSleep(next_sleep(CommConnection::clock()), {}, Qt::PreciseTimer);
            if (!*alive || kill_self_)
                break;
            // Asked again because sending may have been switched off during the sleep.
            if (run_connection_loop())
                pass(CommConnection::clock());
        } else {
            co_await hc::TimerSleep(idle_check);
        }
    }
    if (*alive)
        loop_running_ = false;
}

std::chrono::milliseconds ConnectionManager::next_sleep(Clock::time_point now) const
{
    // A serviced HID master arm is stepped on every pass; otherwise nothing happens between ticks,
    // so the loop sleeps until the next connection is due instead of waking every millisecond.
    if (!pause_autoconfig() && std::any_of(hid_arms_.begin(), hid_arms_.end(), services))
        return pass_sleep;
    double soonest = FIXED_LOOP_PERIOD;
    for (const CommConnection *c : CommConnection::connections()) {
        double due = c->loop.wait_for_request_timer;
        // pass() skips a half-duplex link while it waits for replies, even when its tick is due.
        // The later of the two times counts, or the loop would wake for nothing.
        if (c->half_duplex() && c->loop.requests_queue_remaining > 0)
            due = std::max(due, c->loop.receive_timeout - seconds_between(c->loop.receive_wait_start_time, now));
        soonest = std::min(soonest, due);
    }
    // Rounded up, so the loop does not wake before the connection is due: 0.0042 s becomes 5 ms.
    // The pass_sleep floor also covers timers that are already zero or negative.
    const auto ms = std::chrono::milliseconds(int(std::ceil(soonest * 1000.0)));
    return std::max(pass_sleep, ms);
}

void ConnectionManager::pass(Clock::time_point now)
{
    const auto &all = CommConnection::connections();
    // Connections may come and go from callbacks run below: walk a copy, check membership.
    auto &connections = pass_connections_;
    connections.assign(all.begin(), all.end());
    // Looks in the real list, not in the copy. A callback may have destroyed a connection whose
    // pointer the copy still holds, so this must be asked before that pointer is used.
    const auto live = [&](CommConnection *c) { return std::find(all.begin(), all.end(), c) != all.end(); };
    const auto &products = LinkedProduct::instances();

    // Frames nobody reads themselves are dropped, so the buffer holds only what is fresh.
    for (CommConnection *c : connections) {
        if (c->type() == CommType::NONE)
            continue;
        // Worked out anew in each pass: a connection other than the first is a passthrough for as
        // long as a master arm product uses it.
        c->is_passthrough = c != all.front() && std::any_of(products.begin(), products.end(), [&](LinkedProduct *p) {
                                return p->kind() == LinkedProduct::Kind::MasterArm && p->connection() == c;
                            });
        c->drop_received_frames();
    }

    pass_products_.assign(products.begin(), products.end());
    for (LinkedProduct *p : pass_products_) {
        if (!p->connection() || !p->connection()->connected())
            p->clear_current_limits();
    }

    // The time since the last pass is measured, not assumed, because sleeps vary. With no earlier
    // pass it is 0.
    const double dt = last_pass_ ? seconds_between(*last_pass_, now) : 0.0;
    last_pass_ = now;

    if (!pause_autoconfig()) {
        // A copy again, since stepping an arm may add or remove arms. services() is asked right
        // before each step, so a target that lost its link in the meantime is skipped.
        pass_hid_arms_.assign(hid_arms_.begin(), hid_arms_.end());
        for (HidMasterArmStep *arm : pass_hid_arms_)
            if (services(arm))
                arm->handle_hid_masterarm(arm->target_product()->connection(), dt);
    }

    for (CommConnection *c : connections) {
        if (!live(c))
            continue;
        auto &s = c->loop;
        s.wait_for_request_timer -= dt;
        // A late pass catches up the ticks it missed (full duplex only).
        int loops = 1;
        // A timer 2.5 periods below zero gives int(2.5) + 1 = 3 rounds. They affect just the
        // heartbeat polling in tick(). A half-duplex link stays at one round, as it has to rest
        // after each batch.
        if (-s.wait_for_request_timer > FIXED_LOOP_PERIOD && !c->half_duplex())
            loops = int(-s.wait_for_request_timer / FIXED_LOOP_PERIOD) + 1;

        if (c->half_duplex() && s.requests_queue_remaining > 0) {
            const double waited = seconds_between(s.receive_wait_start_time, now);
            // The timer above keeps running down during this wait, so a tick that fell due
            // meanwhile follows as soon as the wait ends.
            if (waited < s.receive_timeout)
                continue;
            // The wait can run out with nothing awaited, because start_wait() sets the count to at
            // least 1; then there is no missed reply to report.
            if (!s.awaited_replies.empty())
                print(fmt::format("### Missed request from products on connection {}: {} outstanding after {:.3f} s",
                                  c->name, s.awaited_replies.size(), waited));
            s.awaited_replies.clear();
            s.requests_queue_remaining = 0;
        }

        if (s.wait_for_request_timer > 0)
            continue;
        // Set to a full period and not added to the old value, so lateness is not carried over;
        // loops has already accounted for it.
        s.wait_for_request_timer = FIXED_LOOP_PERIOD;
        // Goes on counting while the link is down, when tick() returns before resetting it. The
        // first tick after a reconnect can therefore poll at once.
        s.request_interval_ctr -= 1;
        tick(c, loops, now);
    }
}

// Called once a half-duplex batch is out. From here pass() leaves the connection alone until
// receive_timeout is over or requests_queue_remaining is back at 0.
void ConnectionManager::start_wait(CommConnection *c, Clock::time_point now)
{
    c->loop.requests_queue_remaining_prev = c->loop.requests_queue_remaining;
    c->loop.requests_queue_remaining = int(c->loop.awaited_replies.size());
    c->loop.receive_wait_start_time = now;
    if (c->loop.requests_queue_remaining == 0)
        c->loop.requests_queue_remaining = 1; // still rest after the batch
}

void ConnectionManager::tick(CommConnection *c, int loops, Clock::time_point now)
{
    auto &s = c->loop;
    auto &on_this = tick_products_;
    on_this.clear();
    for (LinkedProduct *p : LinkedProduct::instances())
        if (p->connection() == c)
            on_this.push_back(p);

    // This repeats in each tick for as long as the link is down, so an arm whose controls were
    // switched on meanwhile has them switched off again.
    if (!c->connected()) {
        for (LinkedProduct *p : on_this)
            if (is_arm(p))
                p->set_controls_off();
        // Requests made while the link is down would only burst out stale when it returns; the
        // latest value of every other packet stays queued.
        std::erase_if(c->send_queue(), [](const auto &e) { return e.packet_id == REQUEST_ID; });
        s.awaited_replies.clear();
        // Leaving here also skips the timeout check at the end, so temporary callbacks do not time
        // out while the link is down.
        return;
    }

    const auto last = c->time_of_last_bytes();
    // A link that has not delivered any bytes yet counts as silent too.
    if (!last || seconds_between(*last, now) > SILENT_LINK_TIMEOUT) {
        for (LinkedProduct *p : on_this)
            if (is_arm(p))
                p->clear_current_limits();
    }

    const auto [sent, request_count] = send_queued_packets(c);
    // A batch without requests expects no replies, so the link need not rest after it.
    if (c->half_duplex() && sent && request_count > 0)
        start_wait(c, now);

    if (s.request_interval_ctr < 1) {
        s.request_interval_ctr = REQUESTS_INTERVAL;
        // The link may have gone while the queue was sent: then nothing is polled.
        if (!c->connected())
            on_this.clear();
        const auto &polled = on_this;
        int ids_sent = 0;
        if (!polled.empty()) {
            // Products may have left since the last poll, and the old position could lie past the
            // end of the list.
            if (s.product_request_number >= int(polled.size()))
                s.product_request_number = 0;
            LinkedProduct *p = polled[size_t(s.product_request_number)];
            // Master arms are not asked for heartbeats, but one still uses up its turn, as the
            // product number moves on below either way.
            if (p->kind() != LinkedProduct::Kind::MasterArm && !p->heartbeat_packets.empty()) {
                // Each round asks one device of the product and moves to the next, so catching up
                // spreads over its devices.
                for (int i = 0; i < loops; ++i) {
                    int index = p->device_id_send_index;
                    // The heartbeat lists and the device count need not have the same length. An
                    // index past either end starts again at device 0.
                    if (index >= p->device_count() || index >= int(p->heartbeat_packets.size()))
                        index = p->device_id_send_index = 0;
                    const auto device_id = p->device_id_at(index);
                    const auto &ids = p->heartbeat_packets[size_t(index)];
                    if (device_id && !ids.empty() &&
                        seconds_between(p->time_last_heartbeat(index), now) > HEARTBEAT_TIMEOUT) {
                        // Filled with the ids of one device, so a single REQUEST asks for all its
                        // heartbeat packets. It is sent directly, past the queue.
                        PacketValue::Bytes bytes;
                        for (int id : ids)
                            bytes.push_back(uint8_t(id));
                        c->send(*device_id, REQUEST_ID, PacketValue::bytes(bytes));
                        // Set at once, so when the catch-up rounds come back to this device in the
                        // same tick, the elapsed time is 0 and it is not asked twice.
                        p->set_time_last_heartbeat(index, now);
                        for (int id : ids)
                            s.awaited_replies.insert({*device_id, id});
                        ids_sent += int(ids.size());
                    }
                    p->device_id_send_index = (p->device_id_send_index + 1) % int(p->heartbeat_packets.size());
                }
            }
            s.product_request_number = (s.product_request_number + 1) % int(polled.size());
        }
        if (ids_sent > 0) {
            // Clears out frames that came in earlier, so what is read from here on is fresh.
            c->drop_received_frames();
            // If the queue held requests as well, the wait is already running. Starting it again
            // counts the replies of both batches together, as awaited_replies still holds the
            // first ones.
            if (c->half_duplex())
                start_wait(c, now);
        }
    }

    // A callback object that reports its timeout as run is removed in the same step.
    std::erase_if(c->temporary_callbacks,
                  [&](const CallbackObject &o) { return o.check_and_run_timeout_callback(now); });
}

// Empties the queue and returns whether anything was sent and how many ids were requested. That
// count includes padding: a REQUEST of ten bytes with one real id adds 10 to it, but one awaited
// reply. The caller compares it with 0 and nothing else.
std::pair<bool, int> ConnectionManager::send_queued_packets(CommConnection *c)
{
    auto &queue = c->send_queue();
    if (queue.empty())
        return {false, 0};
    const CommConnection::QueueDrain drain(*c);
    int request_count = 0;
    // The queue can grow inside the loop, since a packet with a callback appends a REQUEST. It
    // still ends, because a REQUEST takes the continue branch and appends nothing.
    while (!queue.empty()) {
        if (queue.size() > LARGE_SEND_QUEUE)
            print(fmt::format("send_queued_packets(): Large send queue count on connection, {} {}", c->name,
                              queue.size()));
        // Moved out and popped before sending, so a change to the queue during the send cannot
        // invalidate the entry.
        auto entry = std::move(queue.front());
        queue.pop_front();
        c->send(entry.device_id, entry.packet_id, entry.data, false, false, true);
        if (entry.packet_id == REQUEST_ID) {
            const auto ids = request_ids(entry.data);
            request_count += int(ids.size());
            for (int id : answered_ids(ids))
                c->loop.awaited_replies.insert({entry.device_id, id});
            continue;
        }
        if (entry.packet_id == BOOTLOADER_ID || !entry.callback)
            continue;
        auto &tc = c->temporary_callbacks;
        // The same callback for the same device and packet is replaced, so one answer does not run
        // it twice and its timeout starts afresh.
        std::erase_if(tc, [&](const CallbackObject &o) {
            return o.device_id == entry.device_id && o.packet_id == entry.packet_id && o.callback == entry.callback;
        });
        tc.emplace_back(c, entry.device_id, entry.packet_id, entry.callback, entry.data,
                        CallbackObject::DEFAULT_TIMEOUT, CallbackObject::TimeoutCallback{}, 0, CommConnection::clock());
        // One id and nine padding zeros: for packet id 7 this is {7, 0, 0, ...}, which
        // answered_ids() reduces to {7}. The request asks the device for the value just written,
        // and its answer serves the callback.
        PacketValue::Bytes ids(10, 0);
        ids[0] = uint8_t(entry.packet_id);
        commconnection_methods::send_packet(queue, entry.device_id, REQUEST_ID, PacketValue::bytes(ids));
    }
    return {true, request_count};
}

// ---------------------------------------------------------------------------------------------
// Saved connections

namespace {

using Json = loadsave::Json;

const auto &saved_log()
{
    static const auto logger = getLogger("HC_Core.connection_manager");
    return logger;
}

bool is_serial_type(CommType type)
{
    return type == CommType::SERIAL || type == CommType::SERIAL_FTDI || type == CommType::SERIAL_LIBFTDI;
}

// A line setting read from a saved map: its value when present and valid, else the default (a
// present but invalid value is logged, so a hand-edited file does not silently change a line).
template <typename T, typename Valid>
T line_setting(const Json &map, const char *key, T fallback, Valid valid, const QString &connection)
{
    if (!map.contains(key))
        return fallback;
    const Json &value = map.at(key);
    try {
        // A null, a value of the wrong type and one that fails the check all reach the warning
        // below. Just a missing key falls back silently.
        if (!value.is_null()) {
            const T v = value.get<T>();
            if (valid(v))
                return v;
        }
    } catch (const Json::exception &) {
    }
    saved_log()->warn("load_user_default_connections(): {} has an invalid {} ({}), using {}",
                         connection.toStdString(), key, value.dump(), Json(fallback).dump());
    return fallback;
}

// The name a saved entry gives itself, when it gives one.
std::optional<QString> saved_name(const Json &map)
{
    if (!map.is_object() || !map.contains("name") || !map.at("name").is_string())
        return std::nullopt;
    return QString::fromStdString(map.at("name").get<std::string>());
}

// Throws on a missing or unusable required key. Fields are set as they are read, so a failure
// halfway leaves the earlier ones in place; the caller catches it and settles the name.
void load_connection(CommConnection &c, const Json &map)
{
    if (!map.is_object())
        throw std::invalid_argument("a saved connection is not a map: " + map.dump());
    c.name = QString::fromStdString(map.at("name").get<std::string>());
    c.set_half_duplex(map.at("half_duplex").get<bool>());
    const std::string method = map.at("method").get<std::string>();

    // When present, this decides the type before method is looked at. For serial links method
    // holds the port name, and a port called "UDP" would otherwise be taken for a socket.
    std::optional<CommType> serial_type;
    if (map.contains("serial_type")) {
        const auto named = enum_from_name<CommType>(map.at("serial_type").get<std::string>());
        if (!named || !is_serial_type(*named))
            throw std::invalid_argument("unknown serial_type " + map.at("serial_type").dump());
        serial_type = named;
    }
    if (!serial_type && (method == "UDP" || method == "TCP")) {
        c.set_type(method == "UDP" ? CommType::UDP : CommType::TCP);
        ConnectionConfig config;
        const Json &port = map.at("ip_port");
        // An empty string means that no port was set. Any other string makes get<int>() throw, so
        // the entry is reported as not loaded.
        if (!(port.is_string() && port.get<std::string>().empty()))
            config.port = QString::number(port.get<int>());
        config.ip = QString::fromStdString(map.at("ip_address").get<std::string>());
        c.config_connection(config);
        return;
    }
    if (!serial_type && method == "NONE") {
        c.set_type(CommType::NONE);
        return;
    }
    ConnectionConfig config;
    config.port = QString::fromStdString(method);
    config.ip = QString::fromStdString(map.value("ip_address", std::string()));
    config.baudrate = line_setting(map, "baud", 115200, [](int v) { return v > 0; }, c.name);
    config.byte_size = line_setting(map, "bytesize", 8, [](int v) { return v >= 5 && v <= 8; }, c.name);
    config.parity = QString::fromStdString(line_setting<std::string>(
        map, "parity", "N", [](const std::string &v) { return v == "N" || v == "E" || v == "O" || v == "M" || v == "S"; },
        c.name));
    config.stop_bits =
        line_setting(map, "stopbits", 1.0, [](double v) { return v == 1.0 || v == 1.5 || v == 2.0; }, c.name);
    // An entry without serial_type whose method is no known type name ends here as plain SERIAL,
    // with method as its port.
    c.set_type(serial_type.value_or(CommType::SERIAL));
    c.config_connection(config);
}

} // namespace

loadsave::Json ConnectionManager::user_connections_settings()
{
    Json list = Json::array();
    const auto &all = CommConnection::connections();
    // Starts at 1 because the first connection is the fallback, which the constructor makes
    // itself.
    for (size_t i = 1; i < all.size(); ++i) {
        const CommConnection *c = all[i];
        if (c->type() == CommType::SIMULATOR)
            continue;
        Json map = Json::object();
        map["name"] = c->name.toStdString();
        // method has two meanings: the port name for serial links and the type name for the rest.
        // serial_type, written below for serial links, lets load_connection() tell them apart.
        if (is_serial_type(c->type()))
            map["method"] = c->serial_port.toStdString();
        else
            map["method"] = std::string(enum_name(c->type()).value_or("NONE"));
        map["half_duplex"] = c->half_duplex();
        const bool socket = c->type() == CommType::UDP || c->type() == CommType::TCP;
        // Both keys are written for the other types too, with an empty address and port 0.
        map["ip_address"] = socket ? c->socket_ip.toStdString() : std::string();
        map["ip_port"] = socket ? c->socket_port : 0;
        if (is_serial_type(c->type())) {
            map["serial_type"] = std::string(enum_name(c->type()).value_or("SERIAL"));
            map["baud"] = c->baudrate;
            map["bytesize"] = c->byte_size;
            map["parity"] = c->parity.toStdString();
            map["stopbits"] = c->stop_bits;
        }
        list.push_back(std::move(map));
    }
    return list;
}

void ConnectionManager::load_user_default_connections()
{
    std::optional<Json> saved;
    try {
        saved = loadsave::get_settings_object(USER_CONNECTIONS_FILENAME);
    } catch (const std::exception &e) {
        saved_log()->error("load_user_default_connections(): cannot read {}: {}", USER_CONNECTIONS_FILENAME, e.what());
    }
    QObject *owner = instance();
    // Valid JSON of the wrong shape is put aside before the defaults take over, so its content is
    // not lost. If even that fails, the error is logged and loading goes on.
    if (saved && !saved->is_array()) {
        try {
            loadsave::keep_settings_file_aside(USER_CONNECTIONS_FILENAME, "load_user_default_connections",
                                               "it holds no list of connections");
        } catch (const std::exception &e) {
            saved_log()->error("load_user_default_connections(): {}", e.what());
        }
        saved.reset();
    }
    // Reached when there is no file, when it cannot be read or when it is not a list. An empty
    // list is a valid file and does not come here: it simply creates no connections.
    if (!saved) {
        auto *c = new CommConnection(owner);
        c->name = QStringLiteral("Connection %1").arg(c->uid);
        c->set_type(CommType::NONE);
        c->set_half_duplex(true);
        loadsave::describe_replacement(USER_CONNECTIONS_FILENAME,
                                       "one connection, " + c->name.toStdString() + ", that reaches no device");
        saved_log()->info("load_user_default_connections(): Loaded default settings...");
        return;
    }
    // Products find their connection by name, so names stay unique: a connection made for a
    // broken entry, or for a second entry of the same name, never takes a name the file gives
    // another entry.
    QStringList file_names;
    // All names are gathered before the first connection is made, so a generated name can avoid
    // those of later entries too.
    for (const Json &map : *saved)
        if (const auto name = saved_name(map))
            file_names << *name;
    QStringList given;
    for (const Json &map : *saved) {
        // Made before the entry is parsed and kept if parsing fails, so each entry of the file
        // gets a connection.
        auto *c = new CommConnection(owner);
        try {
            load_connection(*c, map);
        } catch (const std::exception &e) {
            saved_log()->warn("load_user_default_connections(): could not load connection {}: {}", map.dump(),
                                 e.what());
        }
        const auto own = saved_name(map);
        // With entries named "A", "A" and one without a name, the first keeps "A" and the other
        // two get free names that neither the file nor an earlier connection uses.
        if (!own || given.contains(*own)) {
            c->name = CommConnection::free_name(file_names + given);
            saved_log()->warn("load_user_default_connections(): {}; this connection is named {}",
                              own ? "the name " + own->toStdString() + " is taken by an earlier connection"
                                  : std::string("the entry has no usable name"),
                              c->name.toStdString());
        } else {
            c->name = *own;
        }
        given << c->name;
    }
    saved_log()->info("load_user_default_connections(): {} connections", CommConnection::connections().size());
}
