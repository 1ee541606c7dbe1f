#include "HC_Core/connection_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"
#include "HC_Core/sending_switch.h"

#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr int REQUEST_ID = static_cast<int>(PacketID::REQUEST);
constexpr int BOOTLOADER_ID = static_cast<int>(PacketID::BOOTLOADER);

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
    if (CommConnection::connections().empty()) {
        auto *fallback = new CommConnection(this);
        fallback->set_type(CommType::NONE);
        fallback->name = QStringLiteral("NONE");
    }
}

ConnectionManager::~ConnectionManager()
{
    *alive_ = false;
    if (instance_ == this)
        instance_ = nullptr;
}

ConnectionManager *ConnectionManager::get_instance()
{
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
    if (!loop_running_)
        communication_loop();
}

void ConnectionManager::remove_self()
{
    set_run_connection_loop(false);
    kill_self_ = true;
    if (instance_ == this)
        instance_ = nullptr;
}

void ConnectionManager::add_hid_master_arm(HidMasterArmStep *arm)
{
    if (std::find(hid_arms_.begin(), hid_arms_.end(), arm) == hid_arms_.end())
        hid_arms_.push_back(arm);
}

void ConnectionManager::remove_hid_master_arm(HidMasterArmStep *arm) { std::erase(hid_arms_, arm); }

void ConnectionManager::print(std::string line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    printed.push_back(std::move(line));
    if (printed.size() > 100)
        printed.erase(printed.begin());
}

std::vector<LinkedProduct *> ConnectionManager::products_on(const CommConnection *c)
{
    std::vector<LinkedProduct *> out;
    for (LinkedProduct *p : LinkedProduct::instances())
        if (p->connection() == c)
            out.push_back(p);
    return out;
}

QCoro::Task<> ConnectionManager::communication_loop()
{
    const auto alive = alive_;
    loop_running_ = true;
    for (CommConnection *c : CommConnection::connections())
        c->loop.request_interval_ctr = REQUESTS_INTERVAL;
    last_pass_ = CommConnection::clock();
    hc::CancellationToken never;
    while (*alive && !kill_self_) {
        if (run_connection_loop()) {
            co_await never.sleep(next_sleep(CommConnection::clock()));
            if (!*alive || kill_self_)
                break;
            if (run_connection_loop())
                pass(CommConnection::clock());
        } else {
            co_await never.sleep(idle_check);
        }
    }
    if (*alive)
        loop_running_ = false;
}

std::chrono::milliseconds ConnectionManager::next_sleep(Clock::time_point now) const
{
    // The HID master arms are stepped on every pass; without them nothing happens between ticks,
    // so the loop sleeps until the next connection is due instead of waking every millisecond.
    if (!hid_arms_.empty())
        return pass_sleep;
    double soonest = FIXED_LOOP_PERIOD;
    for (const CommConnection *c : CommConnection::connections()) {
        double due = c->loop.wait_for_request_timer;
        if (c->half_duplex() && c->loop.requests_queue_remaining > 0)
            due = std::max(due, c->loop.receive_timeout - seconds_between(c->loop.receive_wait_start_time, now));
        soonest = std::min(soonest, due);
    }
    const auto ms = std::chrono::milliseconds(int(std::ceil(soonest * 1000.0)));
    return std::max(pass_sleep, ms);
}

void ConnectionManager::pass(Clock::time_point now)
{
    const auto &all = CommConnection::connections();
    // Connections may come and go from callbacks run below: walk a copy, check membership.
    const std::vector<CommConnection *> connections(all.begin(), all.end());
    const auto live = [&](CommConnection *c) { return std::find(all.begin(), all.end(), c) != all.end(); };
    const auto &products = LinkedProduct::instances();

    // Frames nobody reads themselves are dropped, so the buffer holds only what is fresh.
    for (CommConnection *c : connections) {
        if (c->type() == CommType::NONE)
            continue;
        c->is_passthrough = c != all.front() && std::any_of(products.begin(), products.end(), [&](LinkedProduct *p) {
                                return p->kind() == LinkedProduct::Kind::MasterArm && p->connection() == c;
                            });
        c->read();
    }

    for (LinkedProduct *p : std::vector<LinkedProduct *>(products)) {
        if (!p->connection() || !p->connection()->connected())
            p->clear_current_limits();
    }

    const double dt = last_pass_ ? seconds_between(*last_pass_, now) : 0.0;
    last_pass_ = now;

    if (!pause_autoconfig) {
        for (HidMasterArmStep *arm : std::vector<HidMasterArmStep *>(hid_arms_)) {
            LinkedProduct *target = arm->target_product();
            if (!target || !is_arm(target) || !arm->paired_with_target())
                continue;
            CommConnection *c = target->connection();
            if (c && c->connected())
                arm->handle_hid_masterarm(c, dt);
        }
    }

    for (CommConnection *c : connections) {
        if (!live(c))
            continue;
        auto &s = c->loop;
        s.wait_for_request_timer -= dt;
        // A late pass catches up the ticks it missed (full duplex only).
        int loops = 1;
        if (-s.wait_for_request_timer > FIXED_LOOP_PERIOD && !c->half_duplex())
            loops = int(-s.wait_for_request_timer / FIXED_LOOP_PERIOD) + 1;

        if (c->half_duplex() && s.requests_queue_remaining > 0) {
            const double waited = seconds_between(s.receive_wait_start_time, now);
            if (waited < s.receive_timeout)
                continue;
            if (!s.awaited_replies.empty())
                print(fmt::format("### Missed request from products on connection {}: {} outstanding after {:.3f} s",
                                  c->name, s.awaited_replies.size(), waited));
            s.awaited_replies.clear();
            s.requests_queue_remaining = 0;
        }

        if (s.wait_for_request_timer > 0)
            continue;
        s.wait_for_request_timer = FIXED_LOOP_PERIOD;
        s.request_interval_ctr -= 1;
        tick(c, loops, now);
    }
}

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
    const auto on_this = products_on(c);

    if (!c->connected()) {
        for (LinkedProduct *p : on_this)
            if (is_arm(p))
                p->set_controls_off();
        // Requests made while the link is down would only burst out stale when it returns; the
        // latest value of every other packet stays queued.
        std::erase_if(c->send_queue(), [](const auto &e) { return e.packet_id == REQUEST_ID; });
        s.awaited_replies.clear();
        return;
    }

    const auto last = c->time_of_last_bytes();
    if (!last || seconds_between(*last, now) > SILENT_LINK_TIMEOUT) {
        for (LinkedProduct *p : on_this)
            if (is_arm(p))
                p->clear_current_limits();
    }

    const auto [sent, request_count] = send_queued_packets(c);
    if (c->half_duplex() && sent && request_count > 0)
        start_wait(c, now);

    if (s.request_interval_ctr < 1) {
        s.request_interval_ctr = REQUESTS_INTERVAL;
        std::vector<LinkedProduct *> polled;
        for (LinkedProduct *p : on_this)
            if (c->connected())
                polled.push_back(p);
        int ids_sent = 0;
        if (!polled.empty()) {
            if (s.product_request_number >= int(polled.size()))
                s.product_request_number = 0;
            LinkedProduct *p = polled[size_t(s.product_request_number)];
            if (p->kind() != LinkedProduct::Kind::MasterArm && !p->heartbeat_packets.empty()) {
                for (int i = 0; i < loops; ++i) {
                    int index = p->device_id_send_index;
                    if (index >= p->device_count() || index >= int(p->heartbeat_packets.size()))
                        index = p->device_id_send_index = 0;
                    const auto device_id = p->device_id_at(index);
                    const auto &ids = p->heartbeat_packets[size_t(index)];
                    if (device_id && !ids.empty() &&
                        seconds_between(p->time_last_heartbeat(index), now) > HEARTBEAT_TIMEOUT) {
                        PacketValue::Bytes bytes;
                        for (int id : ids)
                            bytes.push_back(uint8_t(id));
                        c->send(*device_id, REQUEST_ID, PacketValue::bytes(bytes));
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
            c->read();
            if (c->half_duplex())
                start_wait(c, now);
        }
    }

    std::erase_if(c->temporary_callbacks,
                  [&](const CallbackObject &o) { return o.check_and_run_timeout_callback(now); });
}

std::pair<bool, int> ConnectionManager::send_queued_packets(CommConnection *c)
{
    auto &queue = c->send_queue();
    if (queue.empty())
        return {false, 0};
    int request_count = 0;
    while (!queue.empty()) {
        if (queue.size() > LARGE_SEND_QUEUE)
            print(fmt::format("send_queued_packets(): Large send queue count on connection, {} {}", c->name,
                              queue.size()));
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
        std::erase_if(tc, [&](const CallbackObject &o) {
            return o.device_id == entry.device_id && o.packet_id == entry.packet_id && o.callback == entry.callback;
        });
        tc.emplace_back(c, entry.device_id, entry.packet_id, entry.callback, entry.data,
                        CallbackObject::DEFAULT_TIMEOUT, CallbackObject::TimeoutCallback{}, 0, CommConnection::clock());
        PacketValue::Bytes ids(10, 0);
        ids[0] = uint8_t(entry.packet_id);
        commconnection_methods::send_packet(queue, entry.device_id, REQUEST_ID, PacketValue::bytes(ids));
    }
    return {true, request_count};
}
