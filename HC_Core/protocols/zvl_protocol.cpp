#include "HC_Core/protocols/zvl_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/zvl_packet_functions.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zvl_protocol {
namespace {

spdlog::logger &log()
{
    static const auto logger = getLogger("HC_Core.protocols.zvl_protocol");
    return *logger;
}

// Frames of the kinds that end each frame with 0x00.
bool zero_terminated(CommsProtocol kind) { return kind != CommsProtocol::ZVSS; }

SplitResult split_at_zero(QByteArrayView data)
{
    SplitResult r;
    const char *begin = data.data();
    const char *end = begin + data.size();
    r.frames.reserve(qsizetype(std::count(begin, end, '\0')));
    const char *piece = begin;
    while (piece < end) {
        const auto *zero = static_cast<const char *>(std::memchr(piece, 0, size_t(end - piece)));
        if (!zero)
            break;
        r.frames.emplace_back(piece, zero - piece);
        piece = zero + 1;
    }
    r.remainder = QByteArray(piece, end - piece);
    return r;
}

SplitResult split_lines(QByteArrayView data)
{
    static constexpr QByteArrayView line_end("\r\n");
    SplitResult r;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = data.indexOf(line_end, start);
        if (at < 0)
            break;
        QByteArrayView line = data.sliced(start, at - start);
        // A line that holds a later start marker lost its beginning (noise, a frame cut short):
        // the frame starts at the last marker.
        const qsizetype marker = line.lastIndexOf('$');
        if (marker >= 1)
            line = line.sliced(marker);
        r.frames.emplace_back(line.toByteArray());
        start = at + line_end.size();
    }
    r.remainder = data.sliced(start).toByteArray();
    return r;
}

std::optional<int> hex_value(QByteArrayView digits)
{
    int v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

void append_hex(QByteArray &out, uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0xF]);
}

bool fits_byte(int v) { return v >= 0 && v <= 255; }

ParsedPacket parse_zvss(QByteArrayView frame)
{
    // Start marker, device, packet and CRC alone take 9 characters; shorter lines are noise.
    if (frame.size() <= 10)
        return {};
    const auto unable = [&] {
        log().warn("Unable to parse zvss packet {}", std::string(frame.data(), size_t(frame.size())));
        return ParsedPacket{};
    };
    const QByteArrayView payload_digits = frame.sliced(5, frame.size() - 9);
    if (frame[0] != '$' || payload_digits.size() % 2 != 0)
        return unable();
    const auto device = hex_value(frame.sliced(1, 2));
    const auto packet = hex_value(frame.sliced(3, 2));
    const auto crc_written = hex_value(frame.last(4));
    if (!device || !packet || !crc_written)
        return unable();
    // Payload bytes are written last byte first.
    const qsizetype count = payload_digits.size() / 2;
    QByteArray payload(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = hex_value(payload_digits.sliced(2 * i, 2));
        if (!byte)
            return unable();
        payload[count - 1 - i] = char(*byte);
    }
    QByteArray checked;
    checked.reserve(count + 2);
    checked.append(char(*device)).append(char(*packet)).append(payload);
    const uint16_t crc = frame_coding::crc16(checked);
    // The CRC's two bytes are written swapped: low byte first.
    if (uint16_t((crc << 8) | (crc >> 8)) != *crc_written) {
        log().warn("CRC ERROR in {}", std::string(frame.data(), size_t(frame.size())));
        return {};
    }
    return {*device, *packet, std::move(payload)};
}

QByteArray encode_zvss(int device_id, int packet_id, QByteArrayView payload)
{
    if (!fits_byte(device_id) || !fits_byte(packet_id)) {
        log().warn("encode_packet(): ZVSS frames carry one-byte device and packet ids; got device {} packet {}",
                   device_id, packet_id);
        return {};
    }
    QByteArray out;
    out.reserve(1 + 4 + 2 * payload.size() + 4 + 2);
    out.append('#');
    append_hex(out, uint8_t(device_id));
    append_hex(out, uint8_t(packet_id));
    for (qsizetype i = payload.size() - 1; i >= 0; --i)
        append_hex(out, uint8_t(payload[i]));
    QByteArray checked;
    checked.reserve(payload.size() + 2);
    checked.append(char(device_id)).append(char(packet_id)).append(payload);
    const uint16_t crc = frame_coding::crc16(checked);
    append_hex(out, uint8_t(crc & 0xFF));
    append_hex(out, uint8_t(crc >> 8));
    out.append("\r\n");
    return out;
}

ParsedPacket parse_pipe(QByteArrayView frame)
{
    if (frame.size() <= 3)
        return {};
    using Status = frame_coding::OptionlessFrame::Status;
    const frame_coding::OptionlessFrame f = frame_coding::read_optionless_frame(frame, true, &CRC8_FUNC);
    switch (f.status) {
    case Status::CobsError:
        log().info("parse_packet(): Cobs Decoding Error, {}", f.cobs_error);
        return {};
    case Status::BadLength:
        log().warn("parse_packet(): Incorrect length: length is {} in {}", f.length_byte,
                   frame_coding::to_hex_list(f.decoded));
        return {};
    case Status::BadCrc:
        log().warn("parse_packet(): CRC error in {} ", frame_coding::to_hex_list(f.decoded));
        return {};
    case Status::Ok:
        break;
    }
    return {f.device_id, f.packet_id, f.payload().toByteArray()};
}

QByteArray encode_pipe(int device_id, int packet_id, QByteArrayView payload)
{
    if (!fits_byte(device_id) || !fits_byte(packet_id)) {
        log().warn("encode_packet(): pipe frames carry one-byte connection and packet ids; got {} and {}",
                   device_id, packet_id);
        return {};
    }
    return frame_coding::optionless_frame(uint8_t(device_id), uint8_t(packet_id), payload, &CRC8_FUNC);
}

} // namespace

SplitResult packet_splitter(QByteArrayView data, CommsProtocol kind)
{
    return zero_terminated(kind) ? split_at_zero(data) : split_lines(data);
}

ParsedPacket parse_packet(QByteArrayView frame, CommsProtocol kind)
{
    switch (kind) {
    case CommsProtocol::ZVL:
    case CommsProtocol::ZVL_V2: {
        zvl_packet_functions::ZvlPacket p = zvl_packet_functions::parse_zvl_packet(frame);
        return {p.device_id, p.packet_id, std::move(p.payload)};
    }
    case CommsProtocol::ZVSS:
        return parse_zvss(frame);
    case CommsProtocol::PIPE_ZVL_PROTOCOL:
        return parse_pipe(frame);
    }
    log().warn("parse_packet(): unknown frame kind {}", to_int(kind));
    return {};
}

QByteArray encode_packet(int device_id, int packet_id, QByteArrayView payload, CommsProtocol kind)
{
    switch (kind) {
    case CommsProtocol::ZVL:
    case CommsProtocol::ZVL_V2:
        if (kind == CommsProtocol::ZVL_V2 || packet_id > 255)
            return zvl_packet_functions::encode_zvl_packet(device_id, packet_id, payload, TWO_BYTE_ID_OPTION);
        return zvl_packet_functions::encode_zvl_packet(device_id, packet_id, payload);
    case CommsProtocol::ZVSS:
        return encode_zvss(device_id, packet_id, payload);
    case CommsProtocol::PIPE_ZVL_PROTOCOL:
        return encode_pipe(device_id, packet_id, payload);
    }
    log().warn("encode_packet(): unknown frame kind {}", to_int(kind));
    return {};
}

} // namespace zvl_protocol
