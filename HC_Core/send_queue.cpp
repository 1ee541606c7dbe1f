/*
 * Keeps packets in order of arrival and drops queued values that a newer one makes pointless.
 */
#include "HC_Core/send_queue.h"

#include "HC_Core/enums/packets.h"

#include <algorithm>

void SendQueue::queue(SendQueueEntry entry)
{
    const bool is_request = entry.packet_id == to_int(PacketID::REQUEST);
    const bool keeps_every_entry = is_request || entry.packet_id == to_int(PacketID::DEVICE_ID);
    if (!keeps_every_entry) {
        // The new entry goes to the back and does not take over the place of the one it replaces.
        std::erase_if(entries_, [&](const SendQueueEntry &e) {
            return e.device_id == entry.device_id && e.packet_id == entry.packet_id;
        });
    }
    // After the erase above, only a DEVICE_ID entry can still meet its equal here.
    if (!is_request && std::find(entries_.begin(), entries_.end(), entry) != entries_.end())
        return;
    entries_.push_back(std::move(entry));
}

std::optional<SendQueueEntry> SendQueue::take_front()
{
    if (entries_.empty())
        return std::nullopt;
    SendQueueEntry e = std::move(entries_.front());
    entries_.pop_front();
    return e;
}
