/*
 * Turns packet values into option-less frames and back, and edits a send queue that the caller
 * passes in. Encoding checks both ids, converts the value to payload bytes, checks their length
 * and only then has frame_coding build the frame; decoding has frame_coding read the frame and
 * then types the payload. Both directions look up the same set of float packet ids, so a change to
 * that set alters what is sent and how replies are read. Refused input gives an empty result, not
 * an exception. The queue function takes no lock of its own.
 */
#include "HC_Core/commconnection_methods.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/packetid.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace commconnection_methods {

// Filled once during static initialisation, as a copy: later changes to this set do not reach the
// packet table.
std::set<int> CommMethodGlobals::FLOAT_PACKETS = [] {
    const auto &ids = Packets::get_float_packet_ids();
    return std::set<int>(ids.begin(), ids.end());
}();

namespace {

spdlog::logger &log()
{
    // Created on the first call, so no logger is requested while static objects are still being
    // set up.
    static const auto logger = getLogger("HC_Core.commconnection_methods");
    return *logger;
}

bool is_float_packet(int packet_id) { return CommMethodGlobals::FLOAT_PACKETS.count(packet_id) != 0; }

template <typename T>
void append_le(QByteArray &out, T v)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    // The wire is little-endian; so are the platforms the station runs on.
    static_assert(std::endian::native == std::endian::little);
    out.append(raw, sizeof(T));
}

QByteArray floats_to_bytes(const PacketValue::FloatList &values)
{
    QByteArray out;
    out.reserve(qsizetype(values.size() * 4));
    for (float f : values)
        append_le(out, f);
    return out;
}

// The payload for a value, or nothing (with a warning) when the value does not fit the packet.
std::optional<QByteArray> payload_of(int packet_id, const PacketValue &value)
{
    // Matters for the two list kinds only. A single Int goes out as an integer even for a float
    // packet: 1 becomes 01 00 00 00, not the bytes of 1.0.
    const bool float_packet = is_float_packet(packet_id);
    switch (value.kind()) {
    case PacketValue::Kind::Int: {
        QByteArray out;
        append_le(out, value.as_int());
        return out;
    }
    case PacketValue::Kind::Float: {
        QByteArray out;
        append_le(out, value.as_float());
        return out;
    }
    case PacketValue::Kind::Bytes: {
        const auto &b = value.as_bytes();
        return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
    }
    case PacketValue::Kind::IntList: {
        const auto &ints = value.as_ints();
        if (float_packet) {
            // Leaves the switch for the shared warning at the end, so the value is refused. For
            // other packets an empty integer list is valid and gives a zero-byte payload.
            if (ints.empty())
                break;
            return floats_to_bytes(PacketValue::FloatList(ints.begin(), ints.end()));
        }
        QByteArray out;
        out.reserve(qsizetype(ints.size()));
        for (int32_t v : ints) {
            // Checked before the cast to char, which would turn 256 into 0. One value out of range
            // refuses the whole list.
            if (v < 0 || v > 255) {
                log().warn("encode_packet(): packet {} carries one byte per value; {} does not fit in {}",
                           packet_id, v, value.to_string());
                return std::nullopt;
            }
            out.append(char(v));
        }
        return out;
    }
    case PacketValue::Kind::FloatList: {
        const auto &floats = value.as_floats();
        if (float_packet) {
            if (floats.empty())
                break;
            return floats_to_bytes(floats);
        }
        // An empty list holds nothing of the wrong type, so it passes as a zero-byte payload,
        // while [1.0] is refused even though it is a whole number.
        if (floats.empty())
            return QByteArray();
        log().warn("encode_packet(): covert_to_bytes: packet {} carries integers, got {}", packet_id,
                   value.to_string());
        return std::nullopt;
    }
    case PacketValue::Kind::None:
        log().warn("encode_packet(): covert_to_bytes: only accepts float, int, List[float], bytearray, or bytes");
        return std::nullopt;
    }
    log().warn("encode_packet(): covert_to_bytes: cannot convert an empty list to bytes");
    return std::nullopt;
}

} // namespace

QByteArray encode_packet(int device_id, int packet_id, const PacketValue &value)
{
    if (device_id < 0 || device_id > 255) {
        log().warn("encode_packet(): device id {} does not fit one byte; nothing encoded", device_id);
        return {};
    }
    // Narrowing a larger id to the frame's one id byte would address another packet.
    if (packet_id < 0 || packet_id > MAX_PACKET_ID) {
        log().warn("encode_packet(): packet id {} needs a two-byte id, which an option-less frame cannot carry; "
                   "nothing encoded",
                   packet_id);
        return {};
    }
    const std::optional<QByteArray> payload = payload_of(packet_id, value);
    // Tests for a refusal, not for emptiness: a zero-byte payload is still framed.
    if (!payload)
        return {};
    // For floats the limit means 14 values (56 bytes) pass and 15 (60 bytes) are refused.
    if (payload->size() > MAX_PAYLOAD_BYTES) {
        log().warn("encode_packet(): payload of packet {} is {} bytes, more than a frame holds ({}); nothing encoded",
                   packet_id, payload->size(), MAX_PAYLOAD_BYTES);
        return {};
    }
    const QByteArray frame =
        frame_coding::optionless_frame(uint8_t(device_id), uint8_t(packet_id), *payload, CommMethodGlobals::CRC8_FUNC);
    if (CommMethodGlobals::VERBOSE)
        log().info("encode_packet(): {}", frame_coding::to_hex(frame));
    return frame;
}

TwinPacket parsepacket(QByteArrayView frame)
{
    // Too short to be a packet; dropped without a warning and without being counted.
    if (frame.size() <= 3)
        return {};
    using Status = frame_coding::OptionlessFrame::Status;
    const frame_coding::OptionlessFrame f = frame_coding::read_optionless_frame(frame, false, CommMethodGlobals::CRC8_FUNC);
    switch (f.status) {
    case Status::CobsError:
        return {};
    case Status::BadLength: {
        // Every frame with an option byte lands here: its length byte has bit 7 set.
        const int count = ++CommMethodGlobals::PARSE_PACKET_ERRORS;
        log().warn("parsepacket(): HC_Core.commconnection_methods error count: {} ################ "
                   "PARSEPACKET() incorrect Length, length is: {} {}",
                   count, f.length_byte, frame_coding::to_hex(f.decoded));
        return {};
    }
    case Status::BadCrc:
        log().warn("parsepacket(): CRC Error {}", frame_coding::to_hex(f.decoded));
        return {};
    case Status::Ok:
        break;
    }
    TwinPacket p;
    p.device_id = f.device_id;
    p.packet_id = f.packet_id;
    // Only a view, so both branches below copy the bytes into the result, which outlives the
    // decoded frame.
    const QByteArrayView payload = f.payload();
    const qsizetype payload_size = payload.size();
    if (is_float_packet(p.packet_id)) {
        // Integer division drops an incomplete last group: 10 bytes give 2 floats and the last 2
        // bytes are ignored.
        PacketValue::FloatList floats(size_t(payload_size / 4));
        std::memcpy(floats.data(), payload.data(), floats.size() * 4);
        p.data = PacketValue::floats(std::move(floats));
    } else {
        // Integers are not rebuilt here: a value encoded from a single Int comes back as its four
        // bytes.
        p.data = PacketValue::bytes(PacketValue::Bytes(payload.begin(), payload.end()));
    }
    return p;
}

zvl_protocol::SplitResult packet_splitter(QByteArrayView data)
{
    return zvl_protocol::packet_splitter(data, CommsProtocol::ZVL);
}

void send_packet(SendQueue &send_queue, int device_id, int packet_id, PacketValue data,
                 std::shared_ptr<const SendCallback> callback)
{
    SendQueueEntry entry{device_id, packet_id, std::move(data), std::move(callback)};
    // Requests skip both the replacement and the duplicate check, so two identical ones stay two
    // entries.
    if (packet_id == to_int(PacketID::REQUEST)) {
        send_queue.push_back(std::move(entry));
        return;
    }
    // The newer value does not inherit the old one's place: with A=1, B=2 queued, sending A=3
    // leaves B=2, A=3. The replaced entry's callback goes with it.
    if (packet_id != to_int(PacketID::DEVICE_ID))
        std::erase_if(send_queue, [&](const SendQueueEntry &e) { return e.device_id == device_id && e.packet_id == packet_id; });
    // After the erase above, only a DEVICE_ID entry can still find its equal here. The same value
    // with a different callback object is not equal and is queued as well.
    if (std::find(send_queue.begin(), send_queue.end(), entry) == send_queue.end())
        send_queue.push_back(std::move(entry));
}

} // namespace commconnection_methods
