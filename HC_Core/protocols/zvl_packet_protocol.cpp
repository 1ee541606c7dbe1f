/*
 * Turns frame payloads into PacketValue numbers and back, and builds requests and checked writes
 * on top. An incoming frame passes through convert(), which fills frame.value for the callbacks
 * and the waiting coroutines. An outgoing value passes through encode_value() to
 * send_packet_bytes(), except that ZVLPacketProtocol hands the ids of a REQUEST to
 * send_request_packets(). set() and set2() share write_and_read_back(), which sends the value and
 * then requests the same packet; they differ in how they report the outcome.
 */
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include "HC_Core/frame_coding.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/packetid.h"

#include <spdlog/fmt/fmt.h>

#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>

namespace zvl_packet_values {
namespace {

spdlog::logger &log()
{
    static const auto logger = getLogger("HC_Core.protocols.zvl_protocol");
    return *logger;
}

constexpr int REQUEST_ID = int(PacketID::REQUEST);
// Highest id the float table and requested_ids() accept. The bitset is one bit larger so that 2047
// itself has a slot.
constexpr int MAX_PACKET_ID = 2047;

// The packet table's float packets, looked up once.
bool is_float_packet(int packet_id)
{
    // A function-local static is filled on the first call, and the language makes that safe
    // between threads. Ids outside the range are left out, because bitset::set() throws for a
    // position it does not have.
    static const std::bitset<MAX_PACKET_ID + 1> floats = [] {
        std::bitset<MAX_PACKET_ID + 1> bits;
        for (int id : Packets::get_float_packet_ids())
            if (id >= 0 && id <= MAX_PACKET_ID)
                bits.set(size_t(id));
        return bits;
    }();
    // The range is tested first: bitset::test() throws past the end, and a negative id would
    // become a huge size_t.
    return packet_id >= 0 && packet_id <= MAX_PACKET_ID && floats.test(size_t(packet_id));
}

void append_float(QByteArray &out, float v, bool big_endian)
{
    // The byte order comes from the shifts, not from the host's memory layout. 1.0f has the bits
    // 0x3F800000, so the first byte appended is 0x00 in little-endian order (shift 0) and 0x3F in
    // big-endian order (shift 24).
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) {
        const int shift = big_endian ? 24 - 8 * i : 8 * i;
        out.append(char((bits >> shift) & 0xFF));
    }
}

float read_float(const char *p)
{
    // Reads little-endian order only, and needs four readable bytes at p. Each char passes through
    // uint8_t first, since a signed char holding 0xFF would widen to 0xFFFFFFFF and spoil the
    // higher bytes.
    const uint32_t bits = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
                          uint32_t(uint8_t(p[3])) << 24;
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Python's int(): towards zero; a value with no integer is an error.
long long whole(double v, const char *what)
{
    if (!std::isfinite(v))
        throw PacketValueError(fmt::format("send_packet(): {} {} is not a number that can be sent as an integer", what, v));
    return static_cast<long long>(std::trunc(v));
}

std::string number_text(double v, bool as_float)
{
    if (!as_float)
        return fmt::format("{}", static_cast<long long>(v));
    // A whole real keeps one decimal, so 1.0 prints as 1.0 and not as 1, and a float list stays
    // recognisable in messages. From 1e16 on the shortest form is used, which has an exponent.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16)
        return fmt::format("{:.1f}", v);
    return fmt::format("{}", v);
}

} // namespace

std::optional<PacketValue> decode_payload(int device_id, int packet_id, const QByteArray &payload, CommsProtocol kind,
                                          std::optional<PacketOption> option, bool decode_v2_requests,
                                          std::string *problem)
{
    const qsizetype n = payload.size();
    const char *p = payload.constData();
    if (is_float_packet(packet_id)) {
        // Kind ZVSS is exempt from the length check. There the division below drops an incomplete
        // tail, so 10 bytes give two floats.
        if (kind != CommsProtocol::ZVSS && n % 4 != 0) {
            std::string text = fmt::format("Incoming float packet: ({}, {}, {}): length is not a multiple of 4",
                                           device_id, packet_id, frame_coding::to_hex(payload));
            // A caller that passes problem takes over the reporting; the text is then not logged
            // here as well.
            if (problem)
                *problem = std::move(text);
            else
                log().warn("{}", text);
            return std::nullopt;
        }
        PacketValue::FloatList floats(size_t(n / 4));
        for (size_t i = 0; i < floats.size(); ++i)
            floats[i] = read_float(p + 4 * i);
        return PacketValue::floats(std::move(floats));
    }
    // All conditions must hold together. A REQUEST frame without an option byte, or without the
    // PROTOCOL_V2 flag, falls through to the one-byte reading below.
    if (decode_v2_requests && packet_id == REQUEST_ID && kind == CommsProtocol::ZVL && option &&
        has_flag(*option, PacketOption::PROTOCOL_V2)) {
        // Ids are little-endian pairs: the bytes 2C 01 give 0x012C, which is 300. The division
        // leaves out an odd last byte.
        PacketValue::IntList ids(size_t(n / 2));
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = uint8_t(p[2 * i]) | (uint8_t(p[2 * i + 1]) << 8);
        return PacketValue::ints(std::move(ids));
    }
    // One integer per byte. The cast to uint8_t keeps the results in 0..255, where a signed char
    // would turn 0xFF into -1.
    PacketValue::IntList values(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        values[size_t(i)] = uint8_t(p[i]);
    return PacketValue::ints(std::move(values));
}

QByteArray encode_value(int packet_id, const PacketValue &value, bool big_endian_floats)
{
    QByteArray out;
    if (value.is_none())
        return out;
    // Tested before the float table, so raw bytes go out unchanged for float packets too.
    if (value.is_bytes()) {
        const auto &b = value.as_bytes();
        return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
    }
    const std::vector<double> values = value.to_doubles();
    if (is_float_packet(packet_id)) {
        out.reserve(qsizetype(4 * values.size()));
        // Narrowing to 32 bits rounds values such as 0.1. The read-back therefore has to compare
        // as floats, which same_float() does.
        for (double v : values)
            append_float(out, float(v), big_endian_floats);
        return out;
    }
    // A single number and a list of one are framed differently: 3 alone goes out as 03 00 00 00,
    // while [3] goes out as the one byte 03. as_list() makes the checked writes use the second
    // form.
    if (value.is_int() || value.is_float()) {
        const long long v = whole(values.front(), "value");
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            throw PacketValueError(fmt::format("send_packet(): {} does not fit a 32-bit integer", v));
        // The unsigned copy keeps the two's complement pattern for the shifts: -2 becomes
        // 0xFFFFFFFE and goes out as FE FF FF FF.
        const auto u = uint32_t(int32_t(v));
        for (int i = 0; i < 4; ++i)
            out.append(char((u >> (8 * i)) & 0xFF));
        return out;
    }
    // This is logged as an error, but the list is still encoded: [1.7, 2.0] goes out as 01 02.
    if (value.is_float_list())
        log().error("ERROR: Expected an integer list got {}. Converting to integers", list_text(value));
    out.reserve(qsizetype(values.size()));
    for (double d : values) {
        const long long v = whole(d, "value");
        // The range is tested after the fraction is cut, so 255.9 passes as 255 and -0.5 as 0,
        // while 256 throws. Since out is local, a bad element late in the list means that no part
        // of it is sent.
        if (v < 0 || v > 255)
            throw PacketValueError(fmt::format("send_packet(): {} does not fit in a byte (0..255)", v));
        out.append(char(v));
    }
    return out;
}

std::vector<int> requested_ids(const PacketValue &value)
{
    std::vector<int> ids;
    // A byte cannot leave 0..255, so these ids need no range check.
    if (value.is_bytes()) {
        for (uint8_t b : value.as_bytes())
            ids.push_back(b);
        return ids;
    }
    for (double d : value.to_doubles()) {
        // A fraction is refused here, not cut as whole() would do: 104.5 turned into 104 would ask
        // for a different packet than the caller named. The list is checked to its end before it
        // is returned, so one bad id stops the whole request.
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > MAX_PACKET_ID)
            throw PacketValueError(fmt::format("send_packet(): {} is no packet id that can be requested", d));
        ids.push_back(int(d));
    }
    return ids;
}

std::string list_text(const PacketValue &value)
{
    // The kind of the value decides the format, not the number: an integer 1 gives [1] and a float
    // 1.0 gives [1.0]. A single value gets brackets as well.
    const bool floats = value.is_float() || value.is_float_list();
    std::string out = "[";
    bool first = true;
    for (double v : value.to_doubles()) {
        if (!first)
            out += ", ";
        first = false;
        out += number_text(v, floats);
    }
    return out + "]";
}

} // namespace zvl_packet_values

using namespace zvl_packet_values;

namespace {

// A value as the list it is sent as: a single value becomes a list of one, bytes a list of ints.
PacketValue as_list(const PacketValue &value)
{
    switch (value.kind()) {
    case PacketValue::Kind::Int:
        return PacketValue::ints({value.as_int()});
    case PacketValue::Kind::Float:
        return PacketValue::floats({value.as_float()});
    case PacketValue::Kind::Bytes: {
        PacketValue::IntList values(value.as_bytes().begin(), value.as_bytes().end());
        return PacketValue::ints(std::move(values));
    }
    // With an empty list there is nothing to compare after the write, so a reply of any length
    // then counts as a match.
    case PacketValue::Kind::None:
        return PacketValue::ints(PacketValue::IntList{});
    default:
        return value;
    }
}

bool same_float(double a, double b)
{
    // Both sides are reduced to what the wire carries; as doubles, 0.1 and the 0.1f read back
    // would differ. Comparing bits lets a NaN match a NaN with the same bits, but keeps 0.0 and
    // -0.0 apart.
    const float fa = float(a), fb = float(b);
    return std::memcmp(&fa, &fb, sizeof(float)) == 0;
}

// Decodes the frame's payload into its value; a frame that must be skipped gives false, and what
// was wrong with it, if anything, goes to warn.
template <class Warn>
bool decode_frame(ReceivedFrame &frame, CommsProtocol kind, bool decode_v2_requests, Warn &&warn)
{
    std::string problem;
    // Passing &problem keeps decode_payload() from logging, so the text reaches only warn.
    // frame.value is left untouched when decoding fails.
    std::optional<PacketValue> value = decode_payload(frame.device_id, frame.packet_id, frame.payload, kind,
                                                      frame.option, decode_v2_requests, &problem);
    if (!value) {
        if (!problem.empty())
            warn(problem);
        return false;
    }
    frame.value = std::move(*value);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ZVLPacketProtocol

ZVLPacketProtocol::ZVLPacketProtocol(ConnectionBase *connection, QObject *parent)
    : ZVLProtocol(connection, Traits{.split_by_kind = true, .any_packet_wildcard = true}, parent)
{
}

// The station reads REQUEST frames of the newer protocol as two-byte ids; the simulated boards
// take their payloads byte by byte.
bool ZVLPacketProtocol::convert(ReceivedFrame &frame)
{
    return decode_frame(frame, protocol_type(), true, [this](const std::string &problem) { peer_warning(problem); });
}

hc::CallbackToken ZVLPacketProtocol::add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback)
{
    return add_frame_callback(device_id, packet_id, [cb = std::move(callback)](const ReceivedFrame &f) {
        cb(f.device_id, f.packet_id, f.value);
    });
}

void ZVLPacketProtocol::send_packet(int device_id, int packet_id, const PacketValue &value)
{
    // encode_value() would turn the id 104 into a four-byte integer, so numeric requests take
    // their own path with checked ids. Bytes and None skip it and are framed as the finished
    // payload of a REQUEST.
    if (packet_id == int(PacketID::REQUEST) && !value.is_bytes() && !value.is_none()) {
        send_request_packets(device_id, packet_id, requested_ids(value));
        return;
    }
    send_packet_bytes(device_id, packet_id, encode_value(packet_id, value));
}

QCoro::Task<PacketValue> ZVLPacketProtocol::wait_for_packet(int device_id, int packet_id, Seconds timeout)
{
    std::optional<ReceivedFrame> received = co_await wait_for_frame(device_id, packet_id, timeout);
    // throw_no_data() has to leave by an exception, because the line after it reads received
    // without another check.
    if (!received)
        throw_no_data(device_id, packet_id, timeout);
    co_return std::move(received->value);
}

QCoro::Task<std::optional<PacketValue>> ZVLPacketProtocol::half_duplex_wait_for_packet(int device_id, int packet_id,
                                                                                       Seconds timeout)
{
    std::optional<ReceivedFrame> received = co_await wait_for_frame(device_id, packet_id, timeout);
    // A time-out is an ordinary result here: the caller gets nothing and no exception, unlike in
    // wait_for_packet().
    if (!received)
        co_return std::nullopt;
    co_return std::move(received->value);
}

QCoro::Task<PacketValue> ZVLPacketProtocol::request(int device_id, int request_packet_id, Seconds timeout)
{
    // Checked before anything is registered or sent.
    const std::vector<int> ids = requested_ids(PacketValue::integer(request_packet_id));
    // The wait is started before the request is sent, so that even a very quick reply finds its
    // waiter. This works because a QCoro task runs at once up to its first suspension; awaiting it
    // further down only collects the result.
    QCoro::Task<std::optional<ReceivedFrame>> reply = wait_for_frame(device_id, request_packet_id, timeout);
    send_request_packets(device_id, int(PacketID::REQUEST), ids);
    std::optional<ReceivedFrame> received = co_await reply;
    if (!received)
        throw ProtocolTimeoutError(
            fmt::format("Did not receive response from packet ({}, {})", device_id, request_packet_id));
    co_return std::move(received->value);
}

QCoro::Task<ZVLPacketProtocol::SetOutcome> ZVLPacketProtocol::write_and_read_back(int device_id, int packet_id,
                                                                                  PacketValue value, Seconds timeout)
{
    // The list form is what is sent, compared and later shown in messages. A single 5 for an
    // integer packet becomes [5], goes out as the byte 05 and should read back as [5].
    PacketValue sent = as_list(value);
    send_packet(device_id, packet_id, sent);
    // The write itself is not waited for; timeout applies to the reply to this request. A value
    // that cannot be encoded has already thrown above, before the request goes out.
    PacketValue reply = co_await request(device_id, packet_id, timeout);
    const std::vector<double> want = sent.to_doubles();
    const std::vector<double> got = reply.to_doubles();
    // This must come before the loops, which index got up to want.size(). A longer reply passes:
    // [1, 2] sent and [1, 2, 0, 0] read back is a match.
    if (got.size() < want.size())
        co_return SetOutcome{ReadBack::Short, std::move(reply), std::move(sent)};
    if (is_float_packet_id(packet_id)) {
        for (size_t i = 0; i < want.size(); ++i)
            if (!same_float(want[i], got[i]))
                co_return SetOutcome{ReadBack::FloatMismatch, std::move(reply), std::move(sent)};
        co_return SetOutcome{ReadBack::Match, std::move(reply), std::move(sent)};
    }
    // Integer packets: compared as the values went out (a float list was cut to integers).
    for (size_t i = 0; i < want.size(); ++i)
        if (std::trunc(want[i]) != got[i])
            co_return SetOutcome{ReadBack::IntMismatch, std::move(reply), std::move(sent)};
    co_return SetOutcome{ReadBack::Match, std::move(reply), std::move(sent)};
}

QCoro::Task<bool> ZVLPacketProtocol::set(int device_id, int packet_id, PacketValue value, Seconds timeout)
{
    SetOutcome outcome = co_await write_and_read_back(device_id, packet_id, std::move(value), timeout);
    if (outcome.result == ReadBack::Match)
        co_return true;
    const std::string message =
        fmt::format("set() Response: {} does not match {}", list_text(outcome.reply), list_text(outcome.sent));
    // A short reply is logged and also thrown; a mismatch in the values is only thrown.
    if (outcome.result == ReadBack::Short)
        log().warn("{}", message);
    throw SetResponseError(message);
}

QCoro::Task<std::pair<bool, PacketValue>> ZVLPacketProtocol::set2(int device_id, int packet_id, PacketValue value,
                                                                  Seconds timeout)
{
    SetOutcome outcome = co_await write_and_read_back(device_id, packet_id, std::move(value), timeout);
    switch (outcome.result) {
    case ReadBack::Match:
        co_return std::pair<bool, PacketValue>{true, std::move(outcome.reply)};
    case ReadBack::Short:
        log().warn("set() Response: {} does not match {}", list_text(outcome.reply), list_text(outcome.sent));
        co_return std::pair<bool, PacketValue>{false, std::move(outcome.reply)};
    // Gives back the whole reply like the short case, but writes no log line.
    case ReadBack::FloatMismatch:
        co_return std::pair<bool, PacketValue>{false, std::move(outcome.reply)};
    case ReadBack::IntMismatch:
        break;
    }
    // Only an integer mismatch gets here, and write_and_read_back() has then found the reply at
    // least as long as the list sent, so the end of the range exists. With [1, 2] sent and [1, 3,
    // 0, 0] read back, the caller gets [1, 3].
    PacketValue::IntList first(outcome.reply.as_ints().begin(),
                               outcome.reply.as_ints().begin() + qsizetype(outcome.sent.size()));
    co_return std::pair<bool, PacketValue>{false, PacketValue::ints(std::move(first))};
}

// ---------------------------------------------------------------------------------------------
// ZVLPacketOptionProtocol

ZVLPacketOptionProtocol::ZVLPacketOptionProtocol(ConnectionBase *connection, QObject *parent)
    : ZVLProtocol(connection,
                  Traits{.split_by_kind = true,
                         .any_packet_wildcard = true,
                         .broadcast_to_every_key = true,
                         .always_parse_with_option = true},
                  parent)
{
}

bool ZVLPacketOptionProtocol::convert(ReceivedFrame &frame)
{
    // With false, a REQUEST payload of 2C 01 arrives as the two integers 44 and 1, not as the id
    // 300.
    return decode_frame(frame, protocol_type(), false, [this](const std::string &problem) { peer_warning(problem); });
}

hc::CallbackToken ZVLPacketOptionProtocol::add_packet_callback(int device_id, int packet_id,
                                                               OptionPacketCallback callback)
{
    return add_frame_callback(device_id, packet_id, [cb = std::move(callback)](const ReceivedFrame &f) {
        cb(f.device_id, f.packet_id, f.value, f.option.value_or(DEFAULT_RECEIVED_OPTION));
    });
}

void ZVLPacketOptionProtocol::send_packet(int device_id, int packet_id, const PacketValue &value, PacketOption option)
{
    // The byte order follows the protocol kind at the moment of sending. REQUEST has no path of
    // its own here: a single number goes out as four bytes, as for other integer packets.
    send_packet_bytes(device_id, packet_id, encode_value(packet_id, value, protocol_type() == CommsProtocol::ZVSS),
                      option);
}

void ZVLPacketOptionProtocol::send_packet_bytes(int device_id, int packet_id, QByteArrayView payload)
{
    send_packet_bytes(device_id, packet_id, payload, PacketOption::NONE);
}

void ZVLPacketOptionProtocol::send_packet_bytes(int device_id, int packet_id, QByteArrayView payload,
                                                PacketOption option)
{
    send_or_queue(device_id, packet_id, payload, option, false);
}

QCoro::Task<PacketValue> ZVLPacketOptionProtocol::wait_for_packet(int device_id, int packet_id, Seconds timeout)
{
    std::optional<ReceivedFrame> received = co_await wait_for_frame(device_id, packet_id, timeout);
    if (!received)
        throw_no_data(device_id, packet_id, timeout);
    co_return std::move(received->value);
}
