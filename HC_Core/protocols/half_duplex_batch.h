#pragma once
// Bookkeeping of the half-duplex scheduler: which packet ids each device has been asked for and
// not yet polled, and which devices the next batch serves. Pure data, no event loop, so the
// batching rules can be checked on their own.
#include <QByteArray>
#include <QByteArrayView>

#include <map>
#include <vector>

class HalfDuplexBatch {
public:
    // At most this many devices per batch, for one-byte and for two-byte ids each.
    static constexpr int MAX_DEVICES_PER_BATCH = 3;
    // A REQUEST frame holds at most 64 bytes: 58 one-byte ids, or 28 two-byte ids with the option
    // byte. Longer id lists go out as several REQUEST frames.
    static constexpr int MAX_ONE_BYTE_IDS_PER_REQUEST = 58;
    static constexpr int MAX_TWO_BYTE_IDS_PER_REQUEST = 28;

    // A REQUEST payload to send: the device, whether it carries two-byte ids, and the ids as bytes.
    struct Request {
        int device_id = 0;
        bool two_byte_ids = false;
        QByteArray payload;
        friend bool operator==(const Request &, const Request &) = default;
    };
    // A reply the scheduler waits for after writing the batch.
    struct Awaited {
        int device_id = 0;
        int packet_id = 0;
        friend bool operator==(const Awaited &, const Awaited &) = default;
    };
    struct Batch {
        std::vector<Request> requests;
        std::vector<Awaited> awaited;
        bool empty() const { return requests.empty(); }
    };

    // Merges the ids of a queued REQUEST payload (one byte each, or two bytes little-endian each)
    // into the device's pending set; an id already pending for the device is not added again.
    void add_one_byte_ids(int device_id, QByteArrayView payload);
    void add_two_byte_ids(int device_id, QByteArrayView payload);

    bool has_pending() const { return !one_byte_.ids.empty() || !two_byte_.ids.empty(); }

    // Takes the pending ids of up to max_devices devices of each kind, round-robin from where the
    // previous batch stopped, and gives their REQUEST payloads (chunked to fit a frame) and the
    // replies to wait for. Devices not served keep their ids for a later batch.
    Batch take_batch(int max_devices = MAX_DEVICES_PER_BATCH);

private:
    struct Pending {
        std::map<int, std::vector<int>> ids; // device id -> ids in the order first asked for
        int cursor = 0;                      // the next batch starts at this device id
    };
    static void add(Pending &pending, int device_id, int packet_id);
    static void take(Pending &pending, bool two_byte_ids, int max_devices, Batch &batch);

    Pending one_byte_;
    Pending two_byte_;
};
