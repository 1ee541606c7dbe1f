#pragma once
// A connection handle for product tests: it records every packet sent (plain and control) and
// keeps packet and heartbeat registrations in its own tables, so a test can see exactly what a
// product put on its connection and deliver packets to it with the link's wildcard order. It
// never has a server link.
#include "HC_Core/commconnection.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class RecordingConnection : public CommConnection {
public:
    struct Sent {
        int device_id;
        int packet_id;
        PacketValue data;
        bool control; // through send_control
        bool operator==(const Sent &) const = default;
    };
    using Key = std::pair<int, int>;

    std::vector<Sent> sent;
    // Requests: answered by `answer` while the connection counts as connected.
    bool is_connected = false;
    std::function<std::optional<PacketValue>(int device_id, int packet_id)> answer;
    std::vector<std::pair<int, int>> requested;

    bool connected() const override { return is_connected; }
    QCoro::Task<RequestReply> request(int device_id, int packet_id, double, bool) override
    {
        requested.emplace_back(device_id, packet_id);
        const auto value = answer ? answer(device_id, packet_id) : std::nullopt;
        if (!value)
            co_return RequestReply{RequestStatus::Timeout, {}};
        co_return RequestReply{RequestStatus::Reply, *value};
    }

    int send(int device_id, int packet_id, const PacketValue &data, bool = false, bool = false,
             bool = false) override
    {
        sent.push_back({device_id, packet_id, data, false});
        return 1;
    }
    int send_control(int device_id, int packet_id, const PacketValue &data) override
    {
        sent.push_back({device_id, packet_id, data, true});
        return 1;
    }

    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback) override
    {
        packets_[++last_] = {device_id, packet_id, std::move(callback), 0.0};
        return last_;
    }
    void remove_packet_callback(int, int, hc::CallbackToken token) override { packets_.erase(token); }
    hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                             double frequency = 10.0) override
    {
        heartbeats_[++last_] = {device_id, packet_id, std::move(callback), frequency};
        return last_;
    }
    void remove_heartbeat_callback(int, int, hc::CallbackToken token) override { heartbeats_.erase(token); }

    std::multiset<Key> packet_keys() const { return keys(packets_); }
    std::multiset<Key> heartbeat_keys() const { return keys(heartbeats_); }
    size_t registrations() const { return packets_.size() + heartbeats_.size(); }
    // The frequencies registered for a heartbeat key.
    std::multiset<double> heartbeat_frequencies(int device_id, int packet_id) const
    {
        std::multiset<double> out;
        for (const auto &[t, e] : heartbeats_)
            if (e.device_id == device_id && e.packet_id == packet_id)
                out.insert(e.frequency);
        return out;
    }

    // Dispatches like the link: (device, id), (any, id), (device, any), (any, any); heartbeat
    // registrations receive their packets too.
    void deliver(int device_id, int packet_id, const PacketValue &data)
    {
        std::vector<Key> order;
        for (Key k : {Key{device_id, packet_id}, Key{255, packet_id}, Key{device_id, 4095}, Key{255, 4095}})
            if (std::find(order.begin(), order.end(), k) == order.end())
                order.push_back(k);
        for (const Key &k : order) {
            for (auto *table : {&packets_, &heartbeats_}) {
                const auto snapshot = *table;
                for (const auto &[t, e] : snapshot)
                    if (e.device_id == k.first && e.packet_id == k.second && table->contains(t))
                        e.fn(device_id, packet_id, data);
            }
        }
    }

    // Only what was sent, as (device, packet, values, control) with the values as doubles.
    std::vector<std::tuple<int, int, std::vector<double>, bool>> sent_values() const
    {
        std::vector<std::tuple<int, int, std::vector<double>, bool>> out;
        for (const auto &s : sent)
            out.emplace_back(s.device_id, s.packet_id, s.data.to_doubles(), s.control);
        return out;
    }

private:
    struct Entry {
        int device_id;
        int packet_id;
        PacketCallbackFn fn;
        double frequency;
    };
    static std::multiset<Key> keys(const std::map<hc::CallbackToken, Entry> &table)
    {
        std::multiset<Key> out;
        for (const auto &[t, e] : table)
            out.insert({e.device_id, e.packet_id});
        return out;
    }
    std::map<hc::CallbackToken, Entry> packets_;
    std::map<hc::CallbackToken, Entry> heartbeats_;
    hc::CallbackToken last_ = 0;
};
