#pragma once
// The queue of packets waiting on a connection for the connection manager's loop.
#include "HC_Core/enums/packet_value.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Called with (device id, packet id, data) when a packet arrives.
using PacketCallbackFn = std::function<void(int device_id, int packet_id, const PacketValue &data)>;
// A callback carried by a queue entry. Held by shared pointer so that entries (and the records the
// connection manager keeps for them) compare by the callback's identity.
using PacketCallback = std::shared_ptr<const PacketCallbackFn>;

inline PacketCallback make_packet_callback(PacketCallbackFn fn)
{
    return std::make_shared<const PacketCallbackFn>(std::move(fn));
}

struct SendQueueEntry {
    int device_id = 0;
    int packet_id = 0;
    PacketValue data;
    PacketCallback callback; // optional: asks the loop to request the packet back

    friend bool operator==(const SendQueueEntry &, const SendQueueEntry &) = default;
};

class SendQueue {
public:
    // Queues an entry. A newer entry for the same device and packet replaces the queued ones,
    // since only the latest value matters, except for REQUEST and DEVICE_ID, where every entry
    // counts; an entry equal to one already queued is not added twice, except REQUEST, which is
    // always added.
    void queue(SendQueueEntry entry);

    // Takes the oldest entry, or nothing when the queue is empty.
    std::optional<SendQueueEntry> take_front();

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::deque<SendQueueEntry> &entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::deque<SendQueueEntry> entries_;
};
