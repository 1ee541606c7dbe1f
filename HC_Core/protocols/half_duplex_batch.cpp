/*
 * Gathers the packet ids asked of the devices and hands them out in bounded batches. Both public
 * add methods feed one duplicate check, and take_batch() drains the one-byte ids before the
 * two-byte ids, with a separate cursor for each kind.
 */
#include "HC_Core/protocols/half_duplex_batch.h"

#include <algorithm>

void HalfDuplexBatch::add(Pending &pending, int device_id, int packet_id)
{
    auto &ids = pending.ids[device_id];
    if (std::find(ids.begin(), ids.end(), packet_id) == ids.end())
        ids.push_back(packet_id);
}

void HalfDuplexBatch::add_one_byte_ids(int device_id, QByteArrayView payload)
{
    // Without the cast, a byte from 0x80 up would become a negative id where char is signed.
    for (char c : payload)
        add(one_byte_, device_id, uint8_t(c));
}

void HalfDuplexBatch::add_two_byte_ids(int device_id, QByteArrayView payload)
{
    // A trailing odd byte is no id.
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
        add(two_byte_, device_id, uint8_t(payload[i]) | (uint8_t(payload[i + 1]) << 8));
}

void HalfDuplexBatch::take(Pending &pending, bool two_byte_ids, int max_devices, Batch &batch)
{
    const int per_request = two_byte_ids ? MAX_TWO_BYTE_IDS_PER_REQUEST : MAX_ONE_BYTE_IDS_PER_REQUEST;
    for (int served = 0; served < max_devices && !pending.ids.empty(); ++served) {
        // The cursor's device or the next one above it, wrapping round to the smallest.
        auto it = pending.ids.lower_bound(pending.cursor);
        if (it == pending.ids.end())
            it = pending.ids.begin();
        const int device_id = it->first;
        const std::vector<int> &ids = it->second;
        // With 60 one-byte ids the ranges are 0 to 58 and 58 to 60, giving payloads of 58 and 2
        // bytes.
        for (size_t start = 0; start < ids.size(); start += size_t(per_request)) {
            const size_t end = std::min(ids.size(), start + size_t(per_request));
            Request request{device_id, two_byte_ids, {}};
            request.payload.reserve(qsizetype((end - start) * (two_byte_ids ? 2 : 1)));
            for (size_t i = start; i < end; ++i) {
                request.payload.append(char(ids[i] & 0xFF));
                if (two_byte_ids)
                    request.payload.append(char((ids[i] >> 8) & 0xFF));
            }
            batch.requests.push_back(std::move(request));
        }
        // This must precede the erase below, since ids refers into the map entry.
        for (int id : ids)
            batch.awaited.push_back({device_id, id});
        // With devices 1 to 5 pending and three served, the cursor becomes 4, so a re-added device
        // 1 waits behind 4 and 5.
        pending.cursor = device_id + 1;
        pending.ids.erase(it);
    }
}

HalfDuplexBatch::Batch HalfDuplexBatch::take_batch(int max_devices)
{
    Batch batch;
    take(one_byte_, false, max_devices, batch);
    take(two_byte_, true, max_devices, batch);
    return batch;
}
