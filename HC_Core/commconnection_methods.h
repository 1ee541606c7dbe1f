#pragma once
// The option-less twin of the ZVL codec: frames without option byte built and read entirely in
// software, for bytes that the connection handle, the connection manager and the factory tools
// read or queue themselves; and the connection manager's send-queue function. Byte for byte the
// same frames as the codec library. No Qt event loop.
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/frame_coding.h"
#include "HC_Core/protocols/zvl_protocol.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <concepts>
#include <deque>
#include <functional>
#include <memory>
#include <set>

namespace commconnection_methods {

// An option-less frame holds at most 58 payload bytes and a one-byte packet id.
inline constexpr int MAX_PAYLOAD_BYTES = 58;
inline constexpr int MAX_PACKET_ID = 255;

struct CommMethodGlobals {
    static inline uint8_t (*CRC8_FUNC)(QByteArrayView) = &frame_coding::crc8;
    // When true, encode_packet logs every frame it builds.
    static inline std::atomic<bool> VERBOSE{false};
    // Frames refused for their length byte, for the whole process.
    static inline std::atomic<int> PARSE_PACKET_ERRORS{0};
    // Packet ids whose payload is 32-bit floats: the float rows of the packet table. Read without a
    // lock, so change it only before any link runs.
    static std::set<int> FLOAT_PACKETS;
};

// The frame for a value: lists become floats for float packets and one byte per value otherwise;
// a single float or integer takes 4 bytes (float, signed integer); bytes go as they are. The
// caller's value is never changed. Ids above 255, payloads above 58 bytes and values that do not
// fit their packet give empty bytes and a warning.
QByteArray encode_packet(int device_id, int packet_id, const PacketValue &value);

struct TwinPacket {
    int device_id = 0;
    int packet_id = 0;
    // The payload bytes, or for a float packet its whole 4-byte groups as floats; none when the
    // frame was refused.
    PacketValue data;

    bool is_empty() const { return device_id == 0 && packet_id == 0; }
    friend bool operator==(const TwinPacket &, const TwinPacket &) = default;
};

// One frame without its terminator. Frames with an option byte are refused (and counted in
// PARSE_PACKET_ERRORS): this codec reads only option-less frames.
TwinPacket parsepacket(QByteArrayView frame);

// Cuts a byte stream at every 0x00; what follows the last zero is the remainder.
zvl_protocol::SplitResult packet_splitter(QByteArrayView data);

// The send queue of a connection, drained by the connection manager.
using SendCallback = std::function<void(int device_id, int packet_id, const PacketValue &data)>;
struct SendQueueEntry {
    int device_id = 0;
    int packet_id = 0;
    PacketValue data;
    // Compared by identity: the same callback object, not an equal-looking one.
    std::shared_ptr<const SendCallback> callback;

    friend bool operator==(const SendQueueEntry &, const SendQueueEntry &) = default;
};
using SendQueue = std::deque<SendQueueEntry>;

// Queues a packet: a newer value for the same device and packet replaces the queued one (except
// REQUEST and DEVICE_ID, where every distinct entry counts); an entry already queued as it stands
// is not queued twice; REQUEST entries are always appended.
void send_packet(SendQueue &send_queue, int device_id, int packet_id, PacketValue data,
                 std::shared_ptr<const SendCallback> callback = {});

// The same on a connection that exposes its queue as send_queue().
template <typename Connection>
    requires requires(Connection &c) { { c.send_queue() } -> std::same_as<SendQueue &>; }
void send_packet(Connection &connection, int device_id, int packet_id, PacketValue data,
                 std::shared_ptr<const SendCallback> callback = {})
{
    send_packet(connection.send_queue(), device_id, packet_id, std::move(data), std::move(callback));
}

} // namespace commconnection_methods
