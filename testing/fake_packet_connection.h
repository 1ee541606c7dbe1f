#pragma once
// A connection stand-in for packet-table users: records what is sent and requested, answers
// requests from a script of replies (a time-out when the script is empty) and keeps packet
// callbacks so tests can deliver packets to them.
#include "HC_Core/packet_connection.h"

#include <deque>
#include <map>
#include <utility>
#include <vector>

class FakePacketConnection : public PacketConnection {
public:
    struct Request {
        int device_id;
        int packet_id;
        double timeout;
        bool override;
    };

    bool is_connected = true;
    bool sending = true;
    commconnection_methods::SendQueue queue;
    std::vector<Request> requests;
    std::deque<RequestReply> replies;

    bool connected() const override { return is_connected; }
    bool sending_enabled() const override { return sending; }
    commconnection_methods::SendQueue &send_queue() override { return queue; }

    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override
    {
        requests.push_back({device_id, packet_id, timeout_s, override});
        if (replies.empty())
            co_return RequestReply{RequestStatus::Timeout, {}};
        RequestReply reply = std::move(replies.front());
        replies.pop_front();
        co_return reply;
    }

    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback) override
    {
        return callbacks_[{device_id, packet_id}].add(
            [cb = std::move(callback)](int d, int p, const PacketValue &v) { cb(d, p, v); });
    }

    void remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token) override
    {
        auto it = callbacks_.find({device_id, packet_id});
        if (it != callbacks_.end())
            it->second.remove(token);
    }

    std::size_t callback_count(int device_id, int packet_id) const
    {
        auto it = callbacks_.find({device_id, packet_id});
        return it == callbacks_.end() ? 0 : it->second.size();
    }

    // Delivers a packet to the callbacks registered for exactly this key.
    void deliver(int device_id, int packet_id, const PacketValue &data)
    {
        auto it = callbacks_.find({device_id, packet_id});
        if (it != callbacks_.end())
            it->second.dispatch(device_id, packet_id, data);
    }

private:
    std::map<std::pair<int, int>, hc::CallbackRegistry<int, int, const PacketValue &>> callbacks_;
};
