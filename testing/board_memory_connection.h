#pragma once
// A fake connection that behaves like boards with a memory: a request answers the value last
// written to (device id, packet id), a write stores and confirms it. Packets can be made silent
// (requests time out) or refusing (writes time out), and a scripted reply queue, when not empty,
// answers first. Everything asked of it is recorded as in FakePacketConnection.
#include "testing/fake_packet_connection.h"

#include <map>
#include <set>
#include <utility>

class BoardMemoryConnection : public FakePacketConnection {
public:
    std::map<std::pair<int, int>, PacketValue> memory;
    std::set<int> silent_packets;
    std::set<int> refused_packets;
    // A write of these is answered with this value instead of the written one (a board that
    // keeps its own value).
    std::map<int, PacketValue> answers_instead;

    void put(int device_id, int packet_id, PacketValue value) { memory[{device_id, packet_id}] = std::move(value); }
    const PacketValue *at(int device_id, int packet_id) const
    {
        auto it = memory.find({device_id, packet_id});
        return it == memory.end() ? nullptr : &it->second;
    }

    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override
    {
        if (!replies.empty()) {
            auto scripted = co_await FakePacketConnection::request(device_id, packet_id, timeout_s, override);
            co_return scripted;
        }
        requests.push_back({device_id, packet_id, timeout_s, override});
        const PacketValue *value = at(device_id, packet_id);
        if (!value || silent_packets.count(packet_id))
            co_return RequestReply{RequestStatus::Timeout, {}};
        co_return RequestReply{RequestStatus::Reply, *value};
    }

    QCoro::Task<SetReply> set_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override
    {
        return store(device_id, packet_id, std::move(data), timeout_s, false);
    }
    QCoro::Task<SetReply> set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override
    {
        return store(device_id, packet_id, std::move(data), timeout_s, true);
    }

private:
    QCoro::Task<SetReply> store(int device_id, int packet_id, PacketValue data, double timeout_s, bool set2)
    {
        writes.push_back({device_id, packet_id, data, timeout_s, set2});
        if (!sending)
            co_return SetReply{};
        if (refused_packets.count(packet_id))
            co_return SetReply{SetStatus::Timeout, {}};
        if (auto it = answers_instead.find(packet_id); it != answers_instead.end()) {
            put(device_id, packet_id, it->second);
            co_return SetReply{SetStatus::Mismatch, it->second};
        }
        put(device_id, packet_id, data);
        co_return SetReply{SetStatus::Confirmed, std::move(data)};
    }
};
