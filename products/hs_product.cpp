/*
 * Keeps a product's packet and heartbeat callbacks in its own tables and mirrors them onto
 * whichever connection it currently has. The tables are the lasting record; what sits on the
 * connection is put there by attach and taken off by detach, which track it through each entry's
 * connection token. Switching connection, changing device ids and removal are all built from those
 * two steps, and in each the old entries leave before anything they depend on changes. Once
 * removed_ is set, attach refuses for good, so later calls may still fill the tables but reach no
 * connection.
 */
#include "products/hs_product.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/qt_format.h"
#include "hc_logging.h"
#include "products/product_removal.h"
#include "products/selected_device_manager.h"

#include <QTimer>

#include <algorithm>

namespace {
std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("products.hs_product");
    return logger;
}

int next_uid()
{
    static int counter = 0;
    return counter++;
}

constexpr int pid(PacketID id) { return int(id); }
} // namespace

const ProductClass &HSProduct::static_class()
{
    static const ProductClass c({.name = QStringLiteral("HSProduct")});
    return c;
}

HSProduct::HSProduct(const ProductClass &product_class, Ids ids) : uid(next_uid()), class_(&product_class)
{
    // The lineage names a base shared by several branches once, so the product enters each list a
    // single time.
    for (const ProductClass *c : class_->lineage())
        c->add_instance(this);
    // The fallback connection, with nothing registered on it yet.
    const auto &all = CommConnection::connections();
    // With no connection in existence this is null; the tap then waits in its table until
    // set_connection brings one.
    connection_ = all.empty() ? nullptr : all.front();
    if (ids)
        device_ids = *ids;
    // The tap sees every packet of the connection, from any device. Attached at once: a product
    // later given this same connection keeps it (set_connection changes nothing then), and a tap
    // left unattached would keep every packet from the data loggers.
    const CallbackId tap = ++last_id_;
    // The tap's id is kept nowhere, so the entry stays in the table until remove_self clears it.
    // The reference remains valid because std::map does not move its nodes.
    Registration &tap_registration = permanent_[tap] = Registration{
        ANY_DEVICE, ANY_PACKET, [this](int d, int p, const PacketValue &v) { data_logger_tap(d, p, v); }};
    attach(tap_registration, false);
    // Listeners meet the finished object: the concrete class's constructor has not run yet here.
    QTimer::singleShot(0, this, [this] {
        // The timer fires from the event loop, and the product may have been removed by then. If
        // it was destroyed instead, the timer's context object is gone and the call is dropped.
        if (!removed_)
            product_removal::announce_created(this);
    });
}

// Also serves a product that was never removed: the registered callbacks capture `this`, so they
// must leave the connection before the object dies. After remove_self the tables are empty and
// detach_all finds nothing. Unlike remove_self, this does not call product_removal::notify.
HSProduct::~HSProduct()
{
    SelectedDeviceManager::forget(this);
    DataLogging::forget_product(this);
    detach_all();
    for (const ProductClass *c : class_->lineage())
        c->remove_instance(this);
}

void HSProduct::remove_self()
{
    if (removed_)
        return;
    // Set before anything else, so a listener that calls remove_self again from the notification
    // returns at once, and nothing attached from here on reaches the connection.
    removed_ = true;
    // Comes first among the steps, while the product is still in its instance lists and its
    // callbacks are still attached.
    product_removal::notify(this);
    SelectedDeviceManager::forget(this);
    DataLogging::forget_product(this);
    for (const ProductClass *c : class_->lineage())
        c->remove_instance(this);
    leave_link_registry();
    // Has to precede the clearing below: the tokens needed to unregister are stored in those
    // tables.
    detach_all();
    permanent_.clear();
    heartbeats_.clear();
    polled_packets_.clear();
    heartbeat_packets.clear();
}

// --- Connection ---

void HSProduct::attach(Registration &r, bool heartbeat)
{
    // Zero means "not on a connection". Setting it before the early return keeps a token of an
    // earlier connection from surviving.
    r.connection_token = 0;
    if (!connection_ || removed_)
        return;
    // The function is passed without being moved out, since the table needs it again for the next
    // connection. The token belongs to this connection and is unrelated to the CallbackId that
    // callers hold.
    r.connection_token = heartbeat ? connection_->add_heartbeat_callback(r.device_id, r.packet_id, r.fn, r.frequency)
                                   : connection_->add_packet_callback(r.device_id, r.packet_id, r.fn);
}

void HSProduct::detach(Registration &r, bool heartbeat)
{
    // A destroyed connection turns the QPointer null, which leaves nothing to unregister. The zero
    // token makes a second detach do nothing. The key must still be the one used in attach, so
    // device_id may change only after this.
    if (connection_ && r.connection_token) {
        if (heartbeat)
            connection_->remove_heartbeat_callback(r.device_id, r.packet_id, r.connection_token);
        else
            connection_->remove_packet_callback(r.device_id, r.packet_id, r.connection_token);
    }
    r.connection_token = 0;
}

void HSProduct::detach_all()
{
    for (auto &[id, r] : permanent_)
        detach(r, false);
    for (auto &[id, r] : heartbeats_)
        detach(r, true);
}

void HSProduct::set_connection(CommConnection *connection)
{
    if (connection == connection_.data()) {
        log()->warn("Connection is the same");
        return;
    }
    // Must run while connection_ is still the old one, because the tokens are valid there only.
    // Null is accepted as the new connection: the entries then wait in the tables, unattached.
    detach_all();
    connection_ = connection;
    for (auto &[id, r] : permanent_)
        attach(r, false);
    for (auto &[id, r] : heartbeats_)
        attach(r, true);
}

// --- Callbacks ---

HSProduct::CallbackId HSProduct::set_permanent_callback(int device_id, int packet_id, Callback callback)
{
    // Permanent and heartbeat callbacks draw from one counter, so an id never means an entry in
    // both tables.
    const CallbackId id = ++last_id_;
    Registration &r = permanent_[id] = Registration{device_id, packet_id, std::move(callback)};
    attach(r, false);
    return id;
}

// Only the id decides. The caller may still hold the key from before a device-id change, so the
// two key arguments are not looked at. An unknown id is ignored.
void HSProduct::remove_permanent_callback(int, int, CallbackId id)
{
    auto it = permanent_.find(id);
    if (it == permanent_.end())
        return;
    detach(it->second, false);
    permanent_.erase(it);
}

HSProduct::CallbackId HSProduct::add_heartbeat_callback(int device_id, int packet_id, Callback callback,
                                                        double frequency)
{
    const CallbackId id = ++last_id_;
    Registration &r = heartbeats_[id] = Registration{device_id, packet_id, std::move(callback), frequency};
    attach(r, true);
    return id;
}

void HSProduct::remove_heartbeat_callback(int, int, CallbackId id)
{
    auto it = heartbeats_.find(id);
    if (it == heartbeats_.end())
        return;
    detach(it->second, true);
    heartbeats_.erase(it);
}

void HSProduct::add_packet_to_heartbeat(int device_id, int packet_id)
{
    const Key key{device_id, packet_id};
    // Repeated requests are not counted: however many callers asked for the key, one
    // remove_packet_from_heartbeat ends the polling.
    if (polled_packets_.contains(key))
        return;
    polled_packets_[key] = add_heartbeat_callback(device_id, packet_id, [](int, int, const PacketValue &) {},
                                                  DEFAULT_HEARTBEAT_FREQUENCY);
}

void HSProduct::remove_packet_from_heartbeat(int device_id, int packet_id)
{
    auto it = polled_packets_.find({device_id, packet_id});
    if (it == polled_packets_.end())
        return;
    // The key may have moved with a device-id change; the registration knows where it is now.
    const CallbackId id = it->second;
    polled_packets_.erase(it);
    remove_heartbeat_callback(device_id, packet_id, id);
}

// Read from the tables, not from the connection: the tap is included as (255, 4095), and entries
// count even while there is no connection.
std::multiset<HSProduct::Key> HSProduct::permanent_callback_keys() const
{
    std::multiset<Key> keys;
    for (const auto &[id, r] : permanent_)
        keys.insert({r.device_id, r.packet_id});
    return keys;
}

std::multiset<HSProduct::Key> HSProduct::heartbeat_callback_keys() const
{
    std::multiset<Key> keys;
    for (const auto &[id, r] : heartbeats_)
        keys.insert({r.device_id, r.packet_id});
    return keys;
}

std::optional<double> HSProduct::heartbeat_frequency(CallbackId id) const
{
    auto it = heartbeats_.find(id);
    if (it == heartbeats_.end())
        return std::nullopt;
    return it->second.frequency;
}

void HSProduct::move_callbacks(const std::map<int, int> &old_to_new)
{
    std::vector<std::pair<Registration *, bool>> moving;
    for (auto &[id, r] : permanent_)
        if (old_to_new.contains(r.device_id))
            moving.push_back({&r, false});
    for (auto &[id, r] : heartbeats_)
        if (old_to_new.contains(r.device_id))
            moving.push_back({&r, true});
    // The entries to move were chosen beforehand, so with 1->2 and 2->3 a callback moved from 1 to
    // 2 is not picked up again and carried on to 3.
    for (auto &[r, heartbeat] : moving)
        detach(*r, heartbeat);
    for (auto &[r, heartbeat] : moving) {
        r->device_id = old_to_new.at(r->device_id);
        attach(*r, heartbeat);
    }
    // Built as a new map for the same reason: renaming in place could overwrite device 2's entry
    // with device 1's before it had moved to 3.
    std::map<Key, CallbackId> polled;
    for (const auto &[key, id] : polled_packets_) {
        auto it = old_to_new.find(key.first);
        polled[{it == old_to_new.end() ? key.first : it->second, key.second}] = id;
    }
    polled_packets_ = std::move(polled);
}

// --- Data loggers ---

void HSProduct::data_logger_tap(int device_id, int packet_id, const PacketValue &data)
{
    // The tap is still attached while the removal listeners run, so a packet arriving then is
    // dropped here.
    if (removed_)
        return;
    if (DataLogging::logging_now())
        DataLogging::log_packet(this, device_id, packet_id, data);
}

// --- Legacy polling ---

std::optional<int> HSProduct::device_id_at(int index) const
{
    if (index < 0 || index >= int(device_ids.size()))
        return std::nullopt;
    return device_ids[size_t(index)];
}

LinkedProduct::Clock::time_point HSProduct::time_last_heartbeat(int index) const
{
    auto it = polled_at_.find(index);
    // An index never polled reads as the clock's epoch, and asking does not create an entry.
    return it == polled_at_.end() ? Clock::time_point{} : it->second;
}

void HSProduct::set_time_last_heartbeat(int index, Clock::time_point time) { polled_at_[index] = time; }

void HSProduct::set_new_heartbeat_array(const std::vector<int> &packets)
{
    // Keeps the number of lists and replaces their contents: {{1, 3}, {3}} with {7} becomes {{7},
    // {7}}, and no lists stay no lists.
    for (auto &entry : heartbeat_packets)
        entry = packets;
}

void HSProduct::reset_heartbeat_array() { heartbeat_packets = default_heartbeat_packets; }

// --- Control entry points ---

void HSProduct::set_control_value(int, int, std::vector<double>, std::optional<int>) {}
void HSProduct::set_kinematics_control_value(int, int, std::optional<std::vector<std::optional<double>>>) {}
void HSProduct::goto_pos_preset(int) {}
void HSProduct::set_device_ids(const std::vector<int> &) {}

// The shorthands choose the packet id and go through the virtual set_control_value, so a subclass
// overrides that one method to receive them all. They pass no input id.
void HSProduct::set_velocity(int device_id, double value) { set_control_value(device_id, pid(PacketID::VELOCITY), value); }
void HSProduct::set_current(int device_id, double value) { set_control_value(device_id, pid(PacketID::CURRENT), value); }
void HSProduct::set_position(int device_id, double value) { set_control_value(device_id, pid(PacketID::POSITION), value); }
void HSProduct::set_openloop(int device_id, double value) { set_control_value(device_id, pid(PacketID::OPENLOOP), value); }
void HSProduct::set_indexed_position(int device_id, double value)
{
    set_control_value(device_id, pid(PacketID::INDEXED_POSITION), value);
}
void HSProduct::set_position_velocity(int device_id, std::vector<double> value)
{
    set_control_value(device_id, pid(PacketID::POSITION_VELOCITY_DEMAND), std::move(value));
}
// The vector becomes a present optional here, even when it is empty; a missing one can only come
// from calling set_kinematics_control_value directly.
void HSProduct::set_km_end_pos(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_POS), std::move(values));
}
void HSProduct::set_km_end_vel(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_VEL), std::move(values));
}
void HSProduct::set_km_end_vel_work(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_VEL_WORK), std::move(values));
}
void HSProduct::set_km_end_pos_local(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_POS_LOCAL), std::move(values));
}
void HSProduct::set_km_end_vel_local(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_VEL_LOCAL), std::move(values));
}
void HSProduct::set_km_end_vel_camera(int device_id, std::vector<std::optional<double>> values)
{
    set_kinematics_control_value(device_id, pid(PacketID::KM_END_VEL_CAMERA), std::move(values));
}

// --- Class-wide ---

void HSProduct::set_all_controls_off()
{
    // A copy: switching controls off may not change the list, but a product's callbacks might.
    const auto all = instances();
    for (HSProduct *p : all)
        p->set_controls_off();
}

HSProduct *HSProduct::get_product_with_name(const QString &wanted)
{
    // A product without a name is skipped even when `wanted` is empty, although product_name()
    // would report "" for it. Among equal names the earliest created wins.
    for (HSProduct *p : instances())
        if (p->name.get() && *p->name.get() == wanted)
            return p;
    return nullptr;
}

std::optional<int> HSProduct::get_base_device_id() const
{
    const auto ids = get_active_device_ids();
    if (ids.empty())
        return std::nullopt;
    return ids.back();
}

std::vector<std::optional<int>> HSProduct::check_device_types() { return {}; }
