/*
 * Stands in for a packet connection without any transport: what callers send, request or write is
 * recorded in public vectors, and the answers come from what the test has queued or hooked. A
 * request or write is recorded first, then `on_exchange` runs, and only then is the reply chosen,
 * so the hook can still change the outcome. Nothing here waits: an empty script yields a time-out
 * status at once, whatever time-out was asked for. Incoming traffic is simulated by `deliver`,
 * which calls the packet callbacks first and the heartbeat callbacks after them.
 */
#pragma once
// A connection stand-in for packet-table users and devices: records what is sent, requested and
// written, answers requests and writes from scripts of replies (a time-out when a script is empty)
// and keeps packet and heartbeat callbacks so tests can deliver packets to them.
#include "HC_Core/packet_connection.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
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
    // Gates plain sends and checked writes, but not `request`, which answers from its script even
    // while this is false.
    bool sending = true;
    commconnection_methods::SendQueue queue;
    std::vector<Request> requests;
    // Used front first, one for each request that `answer` did not take. A reply left over stays
    // for the next request, whatever its key.
    std::deque<RequestReply> replies;

    struct Sent {
        int device_id;
        int packet_id;
        PacketValue data;
        bool override;
    };
    struct Write {
        int device_id;
        int packet_id;
        PacketValue data;
        double timeout;
        bool set2;
    };
    struct Heartbeat {
        int device_id;
        int packet_id;
        double frequency;
        PacketCallbackFn fn;
    };

    QString name = QStringLiteral("fake");
    std::vector<Sent> sent;
    std::vector<Write> writes;
    // One script for both `set_checked` and `set2_checked`, used in call order; the `set2` flag in
    // `writes` tells which of the two was called.
    std::deque<SetReply> set_replies;
    std::map<hc::CallbackToken, Heartbeat> heartbeats;
    // Runs before a request or write is answered (tests use it to let time pass or change state).
    std::function<void()> on_exchange;
    // When set, answers requests before the script does (nothing: the script answers).
    std::function<std::optional<RequestReply>(const Request &)> answer;

    bool connected() const override { return is_connected; }
    QString connection_name() const override { return name; }

    bool send_packet(int device_id, int packet_id, const PacketValue &data, bool override) override
    {
        // With `sending` false, a packet with `override` false is refused and leaves no trace in
        // `sent`, while one with `override` true is still recorded and reported as sent.
        if (!override && !sending)
            return false;
        sent.push_back({device_id, packet_id, data, override});
        return true;
    }

    QCoro::Task<SetReply> set_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override
    {
        return write(device_id, packet_id, std::move(data), timeout_s, false);
    }
    QCoro::Task<SetReply> set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override
    {
        return write(device_id, packet_id, std::move(data), timeout_s, true);
    }

    hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                             double frequency) override
    {
        // Counted up before use, so the first token is 1 and no token is given out twice. Packet
        // callbacks get theirs from the registries in `callbacks_` instead, so the two kinds must
        // not be mixed when removing.
        const auto token = ++last_heartbeat_token_;
        heartbeats[token] = {device_id, packet_id, frequency, std::move(callback)};
        return token;
    }
    void remove_heartbeat_callback(int, int, hc::CallbackToken token) override { heartbeats.erase(token); }

    // The frequencies polled for (device id, packet id), one per heartbeat callback.
    std::vector<double> heartbeat_frequencies(int device_id, int packet_id) const
    {
        std::vector<double> out;
        for (const auto &[token, h] : heartbeats)
            if (h.device_id == device_id && h.packet_id == packet_id)
                out.push_back(h.frequency);
        return out;
    }
    bool sending_enabled() const override { return sending; }
    commconnection_methods::SendQueue &send_queue() override { return queue; }

    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override
    {
        requests.push_back({device_id, packet_id, timeout_s, override});
        if (on_exchange)
            on_exchange();
        // A reply given here leaves `replies` untouched, so a test can answer some keys by
        // function and let the script serve the others.
        if (answer)
            if (auto given = answer(requests.back()))
                co_return std::move(*given);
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
        // Looks the key up with `find`, since `[]` would create an empty registry for a key nobody
        // registered.
        auto it = callbacks_.find({device_id, packet_id});
        if (it != callbacks_.end())
            it->second.remove(token);
    }

    std::size_t callback_count(int device_id, int packet_id) const
    {
        auto it = callbacks_.find({device_id, packet_id});
        return it == callbacks_.end() ? 0 : it->second.size();
    }

    // Delivers a packet to the packet and heartbeat callbacks registered for exactly this key.
    void deliver(int device_id, int packet_id, const PacketValue &data)
    {
        auto it = callbacks_.find({device_id, packet_id});
        if (it != callbacks_.end())
            it->second.dispatch(device_id, packet_id, data);
        // Iterates over a copy so that a callback may add or remove heartbeats. The `count` check
        // skips one removed during this delivery: if token 1's callback removes token 2, token 2
        // is not called. One added meanwhile waits for the next delivery.
        const auto beats = heartbeats;
        for (const auto &[token, h] : beats)
            if (h.device_id == device_id && h.packet_id == packet_id && heartbeats.count(token))
                h.fn(device_id, packet_id, data);
    }

private:
    QCoro::Task<SetReply> write(int device_id, int packet_id, PacketValue data, double timeout_s, bool set2)
    {
        // Recorded before `sending` is checked, so unlike a refused `send_packet`, a write that
        // fails because sending is off still shows up in `writes`.
        writes.push_back({device_id, packet_id, std::move(data), timeout_s, set2});
        if (on_exchange)
            on_exchange();
        // Tested after the hook, which may therefore switch sending off in mid-exchange. The
        // default reply is returned and no scripted one is used up.
        if (!sending)
            co_return SetReply{};
        if (set_replies.empty())
            co_return SetReply{SetStatus::Timeout, {}};
        SetReply reply = std::move(set_replies.front());
        set_replies.pop_front();
        co_return reply;
    }

    hc::CallbackToken last_heartbeat_token_ = 0;
    std::map<std::pair<int, int>, hc::CallbackRegistry<int, int, const PacketValue &>> callbacks_;
};
