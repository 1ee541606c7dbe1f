/*
 * Translates between a connection's byte stream and packets addressed by device and packet id.
 * Received chunks pass through on_bytes(), handle_frame(), convert() and dispatch() to the
 * registered callbacks; the free functions in zvl_protocol hold the codecs, chosen by
 * CommsProtocol. Packets to send go through send_or_queue(), which writes them at once or, in half
 * duplex, queues them for a scheduler coroutine. That coroutine writes a batch, waits for its
 * answers and only then sends further requests. A callback or a suspended wait may see the
 * protocol destroyed, so code that runs after either checks alive_ or a QPointer before it touches
 * members.
 */
#include "HC_Core/protocols/zvl_protocol.h"

#include "HC_Core/enums/demand_packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/zvl_packet_functions.h"

#include <QTimer>
#include <QVarLengthArray>
#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace zvl_protocol {
namespace {

spdlog::logger &log()
{
    static const auto logger = getLogger("HC_Core.protocols.zvl_protocol");
    return *logger;
}

// Cuts at each 0x00 and leaves the zero out. The bytes 01 02 00 00 03 give the frames 01 02 and an
// empty one, with 03 as the remainder; the receiver has to skip empty frames.
SplitResult split_at_zero(QByteArrayView data)
{
    SplitResult r;
    const char *begin = data.data();
    const char *end = begin + data.size();
    // One frame per zero byte, so this count is exact and the list does not grow in the loop.
    r.frames.reserve(qsizetype(std::count(begin, end, '\0')));
    const char *piece = begin;
    while (piece < end) {
        const auto *zero = static_cast<const char *>(std::memchr(piece, 0, size_t(end - piece)));
        if (!zero)
            break;
        r.frames.emplace_back(piece, zero - piece);
        piece = zero + 1;
    }
    // A copy, as is each frame above, so the result does not depend on the caller's buffer.
    r.remainder = QByteArray(piece, end - piece);
    return r;
}

// The same for text frames that end in CR LF. Both characters must be present: a lone CR at the
// end of the data stays in the remainder until the LF arrives.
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
        // A marker at 0 is the regular start and -1 means there is none; in both cases the line
        // stays as it is. For "$0A$0B01" the last marker is at 3, so the frame becomes "$0B01".
        if (marker >= 1)
            line = line.sliced(marker);
        r.frames.emplace_back(line.toByteArray());
        start = at + line_end.size();
    }
    r.remainder = data.sliced(start).toByteArray();
    return r;
}

// Accepts both letter cases and returns nothing at the first other character. Callers pass two or
// four digits, so the value stays within 65535 and cannot overflow an int.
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

// Writes two upper-case digits, high half first: 0x3f becomes "3F".
void append_hex(QByteArray &out, uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0xF]);
}

bool fits_byte(int v) { return v >= 0 && v <= 255; }

// Where a parser's warning goes: the text into *problem when given, else the log.
void report(std::string *problem, spdlog::level::level_enum level, std::string text)
{
    // A caller that passes problem decides itself whether to log the text. handle_frame() does so
    // to limit how many lines a bad peer can cause.
    if (problem)
        *problem = std::move(text);
    else
        log().log(level, "{}", text);
}

// Reads a line of '$', two digits each for device and packet, the payload digits and four CRC
// digits, its CR LF already removed. An empty result without a problem text means noise; damaged
// lines also get a text.
ParsedPacket parse_zvss(QByteArrayView frame, std::string *problem)
{
    // Start marker, device, packet and CRC alone take 9 characters; shorter lines are noise.
    if (frame.size() <= 10)
        return {};
    const auto unable = [&] {
        // The line is the peer's: shown escaped, so it cannot forge or break log lines.
        report(problem, spdlog::level::warn, fmt::format("Unable to parse zvss packet {}", frame_coding::escaped(frame)));
        return ParsedPacket{};
    };
    // Five characters precede the payload and four follow it, so a line of 13 has four digits, or
    // two bytes. The length check above must come first, or the slice would reach outside the
    // line.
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
    // Left uninitialised because the loop below either writes every byte or leaves the function.
    QByteArray payload(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = hex_value(payload_digits.sliced(2 * i, 2));
        if (!byte)
            return unable();
        // Undoes the reversed order: the digits "3F000000" become the payload 00 00 00 3f, the
        // first pair landing at index 3.
        payload[count - 1 - i] = char(*byte);
    }
    // The CRC covers device, packet and payload in memory order, not in the reversed order of the
    // line, so it can be computed only after decoding.
    QByteArray checked;
    checked.reserve(count + 2);
    checked.append(char(*device)).append(char(*packet)).append(payload);
    const uint16_t crc = frame_coding::crc16(checked);
    // The CRC's two bytes are written swapped: low byte first.
    if (uint16_t((crc << 8) | (crc >> 8)) != *crc_written) {
        report(problem, spdlog::level::warn, fmt::format("CRC ERROR in {}", frame_coding::escaped(frame)));
        return {};
    }
    return {*device, *packet, std::move(payload)};
}

// Builds the outgoing line. It starts with '#', while parse_zvss() accepts only '$', so the two
// directions have different markers and this output does not parse back.
QByteArray encode_zvss(int device_id, int packet_id, QByteArrayView payload)
{
    if (!fits_byte(device_id) || !fits_byte(packet_id)) {
        // Ids above 255 have no room in the two digits. The empty result is ignored by write(), so
        // the packet is dropped with this warning.
        log().warn("encode_packet(): ZVSS frames carry one-byte device and packet ids; got device {} packet {}",
                   device_id, packet_id);
        return {};
    }
    QByteArray out;
    // Marker, two ids of two digits, two digits per payload byte, four CRC digits and CR LF.
    out.reserve(1 + 4 + 2 * payload.size() + 4 + 2);
    out.append('#');
    append_hex(out, uint8_t(device_id));
    append_hex(out, uint8_t(packet_id));
    // The index is signed, so the loop ends after 0 and does not run at all for an empty payload.
    for (qsizetype i = payload.size() - 1; i >= 0; --i)
        append_hex(out, uint8_t(payload[i]));
    QByteArray checked;
    checked.reserve(payload.size() + 2);
    checked.append(char(device_id)).append(char(packet_id)).append(payload);
    const uint16_t crc = frame_coding::crc16(checked);
    // Low byte first: a CRC of 0x1234 is written as "3412", which is the order parse_zvss()
    // compares against.
    append_hex(out, uint8_t(crc & 0xFF));
    append_hex(out, uint8_t(crc >> 8));
    out.append("\r\n");
    return out;
}

// Decodes a binary frame whose end byte has been removed. Frames of up to three bytes are dropped
// without a message, and a failed check gives an empty packet.
ParsedPacket parse_pipe(QByteArrayView frame, std::string *problem)
{
    if (frame.size() <= 3)
        return {};
    using Status = frame_coding::OptionlessFrame::Status;
    const frame_coding::OptionlessFrame f = frame_coding::read_optionless_frame(frame, true, &CRC8_FUNC);
    switch (f.status) {
    case Status::CobsError:
        // Pipe frames come from the station's own other process: no peer to hold back.
        log().info("parse_packet(): Cobs Decoding Error, {}", f.cobs_error);
        // The problem text stays unset here, so handle_frame() sees an empty packet and adds no
        // peer warning.
        return {};
    case Status::BadLength:
        report(problem, spdlog::level::warn,
               fmt::format("parse_packet(): Incorrect length: length is {} in {}", f.length_byte,
                           frame_coding::to_hex_list(f.decoded)));
        return {};
    case Status::BadCrc:
        report(problem, spdlog::level::warn,
               fmt::format("parse_packet(): CRC error in {} ", frame_coding::to_hex_list(f.decoded)));
        return {};
    case Status::Ok:
        break;
    }
    // The payload is copied out because the decoded frame f ends with this function.
    return {f.device_id, f.packet_id, f.payload().toByteArray()};
}

QByteArray encode_pipe(int device_id, int packet_id, QByteArrayView payload)
{
    // As in encode_zvss(), an id outside one byte gives an empty result that write() skips.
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
    // The kinds fall into two groups: frames that end in 0x00, and text lines.
    return zero_terminated(kind) ? split_at_zero(data) : split_lines(data);
}

// Without a place for the problem text, parser warnings go straight to the log.
ParsedPacket parse_packet(QByteArrayView frame, CommsProtocol kind) { return parse_packet(frame, kind, nullptr); }

ParsedPacket parse_packet(QByteArrayView frame, CommsProtocol kind, std::string *problem)
{
    switch (kind) {
    case CommsProtocol::ZVL:
    case CommsProtocol::ZVL_V2: {
        zvl_packet_functions::ZvlPacket p = zvl_packet_functions::parse_zvl_packet(frame, problem);
        return {p.device_id, p.packet_id, std::move(p.payload)};
    }
    case CommsProtocol::ZVSS:
        return parse_zvss(frame, problem);
    case CommsProtocol::PIPE_ZVL_PROTOCOL:
        return parse_pipe(frame, problem);
    }
    // Reached only by a value that matches none of the cases, for example a number cast to the
    // enum.
    log().warn("parse_packet(): unknown frame kind {}", to_int(kind));
    return {};
}

QByteArray encode_packet(int device_id, int packet_id, QByteArrayView payload, CommsProtocol kind)
{
    switch (kind) {
    case CommsProtocol::ZVL:
    case CommsProtocol::ZVL_V2:
        // A packet id above 255, such as 300, forces the two-byte form even when plain ZVL was
        // asked for. Smaller ids go out without an option byte unless the kind is ZVL_V2.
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

// ---------------------------------------------------------------------------------------------
// ZVLProtocol

namespace {

spdlog::logger &protocol_log()
{
    static const auto logger = getLogger("HC_Core.protocols.zvl_protocol");
    return *logger;
}

constexpr int REQUEST_PACKET_ID = 96;
constexpr int MODE_PACKET_ID = 1;
constexpr int MAX_PACKET_ID = 2047;

// Rounds up to whole milliseconds, so a remaining 0.4 ms waits 1 ms instead of 0, which would make
// a waiting loop spin. Times already past become 0.
std::chrono::milliseconds wait_time(ZVLProtocol::Seconds timeout)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(timeout), std::chrono::milliseconds(0));
}

} // namespace

ZVLProtocol::ZVLProtocol(ConnectionBase *connection, QObject *parent) : ZVLProtocol(connection, Traits{}, parent) {}

ZVLProtocol::ZVLProtocol(ConnectionBase *connection, Traits traits, QObject *parent)
    : QObject(parent), traits_(traits)
{
    set_connection(connection);
}

// The alive flag is cleared first: a dispatch() further up the stack holds its own reference to it
// and reads it as soon as the running callback returns.
ZVLProtocol::~ZVLProtocol()
{
    *alive_ = false;
    // Ends the waits started by wait_for_frame(), which then report no frame, as after a timeout.
    life_.cancel();
    scheduler_token_.cancel();
    if (connection_)
        connection_->remove_bytes_callback(bytes_token_);
}

spdlog::logger &ZVLProtocol::log() const { return protocol_log(); }

std::string ZVLProtocol::description() const
{
    // Also works without a connection, since write() logs this text exactly in that case.
    const QString port = connection_ ? connection_->port() : QStringLiteral("no connection");
    return std::string(metaObject()->className()) + " on " + port.toStdString();
}

// Replaces the connection and moves the bytes callback with it. A null connection stops the
// scheduler but leaves the queues as they are, so queued packets go out once a connection is set
// again.
void ZVLProtocol::set_connection(ConnectionBase *connection)
{
    if (connection && connection == connection_) {
        log().warn("{} is already set to this connection.", description());
        return;
    }
    // Has to happen while connection_ and bytes_token_ still belong together, before either is
    // overwritten.
    if (connection_)
        connection_->remove_bytes_callback(bytes_token_);
    bytes_token_ = 0;
    connection_ = connection;
    if (!connection) {
        stop_scheduler();
        return;
    }
    // The callback holds only a weak reference to the flag, so a chunk delivered after the
    // protocol is gone finds it expired or false and is ignored.
    const std::weak_ptr<bool> alive = alive_;
    bytes_token_ = connection->add_bytes_callback([this, alive](const QByteArray &chunk) {
        if (const auto a = alive.lock(); a && *a)
            on_bytes(chunk);
    });
    // A running scheduler is kept when one connection replaces another: it reads connection_ at
    // each write and so continues on the new one.
    if (half_duplex_ && !scheduler_running_)
        start_scheduler();
}

// Switches between direct writes and the queues. Setting the current mode again does nothing, so a
// running scheduler is not restarted.
void ZVLProtocol::set_half_duplex(bool on)
{
    if (on == half_duplex_)
        return;
    half_duplex_ = on;
    if (on) {
        log().info("Setting Half Duplex");
        // A scheduler from an earlier half-duplex phase may still be winding down. Cancelling it
        // keeps two from draining the same queues.
        stop_scheduler();
        if (connection_)
            start_scheduler();
        return;
    }
    // Nothing queued may be left behind: what is still waiting goes out now, requests included.
    std::vector<HalfDuplexBatch::Awaited> ignored;
    // The device limit is lifted so that one pass empties everything. The list of awaited answers
    // is discarded, since in full duplex no batch waits for them.
    write(take_pass(std::numeric_limits<int>::max(), ignored));
    queued_.set(); // wakes an idle scheduler, which then ends
}

// ---- sending

void ZVLProtocol::write(const QByteArray &bytes)
{
    // Empty input is normal: an encoder refused the packet, or a scheduler pass had nothing to
    // send.
    if (bytes.isEmpty())
        return;
    if (!connection_) {
        log().debug("{}: no connection, {} bytes not written", description(), bytes.size());
        return;
    }
    connection_->send_bytes(bytes);
}

// Goes past the half-duplex queues, so the bytes leave at once even while a batch is waiting for
// answers.
void ZVLProtocol::send_bytes(const QByteArray &bytes) { write(bytes); }

void ZVLProtocol::send_or_queue(int device_id, int packet_id, QByteArrayView payload,
                                std::optional<PacketOption> option, bool two_byte_ids)
{
    // The payload is only a view of the caller's data, so it is copied before it may sit in a
    // queue.
    QueuedPacket packet{device_id, packet_id, payload.toByteArray(), option};
    if (half_duplex_) {
        auto &queue = two_byte_ids ? two_byte_queue_ : one_byte_queue_;
        if (packet_id == MODE_PACKET_ID && !two_byte_ids) {
            queue_mode(std::move(packet));
        } else {
            // For set points only the newest value matters. Two queued for the same device, packet
            // and option leave just the second, placed at the back of the queue and not where the
            // first one stood.
            if (demand_packets::is_set_point(packet_id))
                std::erase_if(queue, [&packet](const QueuedPacket &q) {
                    return q.device_id == packet.device_id && q.packet_id == packet.packet_id &&
                           q.option == packet.option;
                });
            queue.push_back(std::move(packet));
        }
        queued_.set();
        // Tells a batch that is waiting for answers that there is something to send meanwhile. A
        // REQUEST does not wake it, because its answer belongs to a later batch. When no batch
        // waits, the weak pointer yields nothing.
        if (packet_id != REQUEST_PACKET_ID)
            if (const auto wait = batch_wait_.lock()) {
                wait->demand_queued = true;
                wait->wake.set();
            }
        return;
    }
    write(encode_queued(packet, two_byte_ids));
}

void ZVLProtocol::queue_mode(QueuedPacket packet)
{
    // A MODE may be a stop: it goes ahead of ordinary traffic. A MODE still queued for the same
    // device (for any device when this one is for all) is out of date and never goes after it.
    const int device = packet.device_id;
    // With MODE for device 3 and another packet X queued, a MODE for device 4 gives MODE 3, MODE
    // 4, X. A MODE for all devices then replaces both and leaves itself and X.
    std::erase_if(one_byte_queue_, [device](const QueuedPacket &q) {
        return q.packet_id == MODE_PACKET_ID && (device == ANY_DEVICE || q.device_id == device);
    });
    // Placing it behind the MODEs already there keeps their order, so a MODE for one device still
    // follows an earlier one for all devices and takes effect last.
    const auto first_other = std::find_if(one_byte_queue_.begin(), one_byte_queue_.end(),
                                          [](const QueuedPacket &q) { return q.packet_id != MODE_PACKET_ID; });
    one_byte_queue_.insert(first_other, std::move(packet));
}

// An option forces a ZVL frame whatever protocol_type_ says. Otherwise the type counts at the
// moment of writing, not at the moment of queueing.
QByteArray ZVLProtocol::encode_queued(const QueuedPacket &packet, bool two_byte_ids) const
{
    if (packet.option)
        return zvl_packet_functions::encode_zvl_packet(packet.device_id, packet.packet_id, packet.payload,
                                                       packet.option);
    return zvl_protocol::encode_packet(packet.device_id, packet.packet_id, packet.payload,
                                       two_byte_ids ? CommsProtocol::ZVL_V2 : protocol_type_);
}

void ZVLProtocol::send_packet_bytes(int device_id, int packet_id, QByteArrayView payload)
{
    send_or_queue(device_id, packet_id, payload, std::nullopt, false);
}

void ZVLProtocol::send_v2_packet_bytes(int device_id, int packet_id, QByteArrayView payload)
{
    // ZVSS frames have one-byte ids only, so the packet is dropped without a message.
    if (protocol_type_ == CommsProtocol::ZVSS)
        return;
    send_or_queue(device_id, packet_id, payload, std::nullopt, true);
}

// Sends a list of ids as one or more REQUEST frames. Ids up to 255 go first, one byte each, then
// the larger ones in two bytes; order is kept within each group. The ids 3, 300, 4 become a frame
// with 03 04 and one with 2c 01.
void ZVLProtocol::send_request_packets(int device_id, int packet_id, const std::vector<int> &requested_ids)
{
    // The whole list is checked before the first frame is sent, so a bad id does not leave a
    // request half sent.
    for (int id : requested_ids)
        if (id < 0 || id > MAX_PACKET_ID)
            throw std::invalid_argument("send_request_packets(): no packet has the id " + std::to_string(id));
    std::vector<int> one_byte, two_byte;
    for (int id : requested_ids)
        (id <= 255 ? one_byte : two_byte).push_back(id);
    // A frame holds only so many ids: longer lists go out in several frames.
    for (size_t start = 0; start < one_byte.size(); start += HalfDuplexBatch::MAX_ONE_BYTE_IDS_PER_REQUEST) {
        // The last frame takes what is left. An empty group does not enter its loop, so no empty
        // REQUEST is sent.
        const size_t end = std::min(one_byte.size(), start + HalfDuplexBatch::MAX_ONE_BYTE_IDS_PER_REQUEST);
        QByteArray payload;
        for (size_t i = start; i < end; ++i)
            payload.append(char(one_byte[i]));
        send_packet_bytes(device_id, packet_id, payload);
    }
    for (size_t start = 0; start < two_byte.size(); start += HalfDuplexBatch::MAX_TWO_BYTE_IDS_PER_REQUEST) {
        const size_t end = std::min(two_byte.size(), start + HalfDuplexBatch::MAX_TWO_BYTE_IDS_PER_REQUEST);
        QByteArray payload;
        for (size_t i = start; i < end; ++i)
            payload.append(char(two_byte[i] & 0xFF)).append(char(two_byte[i] >> 8));
        send_v2_packet_bytes(device_id, packet_id, payload);
    }
}

// ---- callbacks

hc::CallbackToken ZVLProtocol::add_frame_callback(int device_id, int packet_id, FrameCallback callback)
{
    // The key comes into being with its first callback. The registry is shared so that dispatch()
    // can keep it alive after the key is erased.
    auto &registry = callbacks_[{device_id, packet_id}];
    if (!registry)
        registry = std::make_shared<Registry>();
    // Each callback runs in its own guard: one failing callback must not starve the others.
    return registry->add([cb = std::move(callback)](const ReceivedFrame &frame) {
        try {
            cb(frame);
        } catch (const std::exception &e) {
            // Uses the free function and not the member log(), as the callback may have destroyed
            // the protocol before it threw.
            protocol_log().error("CALLBACK ERROR  {}", e.what());
            protocol_log().debug("  while handling device {} packet {} payload {}", frame.device_id, frame.packet_id,
                                 frame_coding::to_hex(frame.payload));
        } catch (...) {
            protocol_log().error("CALLBACK ERROR  {}", "unknown exception");
        }
    });
}

hc::CallbackToken ZVLProtocol::add_packet_callback(int device_id, int packet_id, BytesPacketCallback callback)
{
    return add_frame_callback(device_id, packet_id, [cb = std::move(callback)](const ReceivedFrame &f) {
        cb(f.device_id, f.packet_id, f.payload);
    });
}

bool ZVLProtocol::remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token)
{
    const auto it = callbacks_.find({device_id, packet_id});
    // An unknown key and an unknown token are treated alike, so removing twice does no harm and
    // returns false the second time.
    if (it == callbacks_.end() || !it->second->remove(token)) {
        log().debug("remove_packet_callback(): no callback {} for ({}, {})", token, device_id, packet_id);
        return false;
    }
    // Empty registries are erased so that callbacks_.empty() really means that nobody listens;
    // on_bytes() relies on this to skip decoding.
    if (it->second->empty())
        callbacks_.erase(it);
    return true;
}

std::size_t ZVLProtocol::callback_count(int device_id, int packet_id) const
{
    const auto it = callbacks_.find({device_id, packet_id});
    return it == callbacks_.end() ? 0 : it->second->size();
}

// ---- receiving

void ZVLProtocol::on_bytes(const QByteArray &chunk)
{
    // Read once per chunk: if a callback changes the protocol type, the remaining frames of this
    // chunk are still decoded as the old kind.
    const CommsProtocol kind = protocol_type_;
    // The base protocol splits every kind at 0x00; a line kind there is framed like the pipe.
    stream_.set_kind(traits_.split_by_kind || kind != CommsProtocol::ZVSS ? kind : CommsProtocol::PIPE_ZVL_PROTOCOL);
    bool alive = true;
    ReceivedFrame frame;
    stream_.feed(chunk, [&](QByteArrayView raw) {
        // Two end bytes in a row make an empty frame, which is skipped quietly. Returning true
        // asks for the next frame, false stops the feed.
        if (raw.isEmpty() || callbacks_.empty())
            return true;
        alive = handle_frame(raw, kind, frame);
        return alive;
    });
    // The protocol was destroyed by a callback, so no member may be used from here on.
    if (!alive)
        return;
    if (const qsizetype dropped = stream_.take_dropped()) {
        // Adds up across chunks until a warning is let through. If 1000 bytes were held back and
        // 500 more follow with an admitted warning, it reports 1500 and the count starts again at
        // 0.
        dropped_unreported_ += dropped;
        if (const auto held = peer_warnings_.admit(WarningGate::Clock::now())) {
            const qsizetype bytes = std::exchange(dropped_unreported_, 0);
            if (*held)
                log().warn("{}: {} bytes without a frame end dropped ({} more warnings held back)", description(),
                           bytes, *held);
            else
                log().warn("{}: {} bytes without a frame end dropped", description(), bytes);
        }
    }
}

void ZVLProtocol::peer_warning(const std::string &text)
{
    // No value means that this warning is held back. A value lets it through and gives the number
    // withheld since the last one, counted together with the dropped-byte warnings of on_bytes().
    const auto held = peer_warnings_.admit(WarningGate::Clock::now());
    if (!held)
        return;
    if (*held)
        log().warn("{}: {} ({} more warnings held back)", description(), text, *held);
    else
        log().warn("{}: {}", description(), text);
}

// Decodes one frame into the caller's frame object and dispatches it. The result says whether the
// protocol still exists, not whether the frame was good: a bad frame gives true so that the next
// one is read.
bool ZVLProtocol::handle_frame(QByteArrayView raw, CommsProtocol kind, ReceivedFrame &frame)
{
    std::string problem;
    if (traits_.always_parse_with_option || kind == CommsProtocol::ZVL || kind == CommsProtocol::ZVL_V2) {
        zvl_packet_functions::ZvlPacket packet = zvl_packet_functions::parse_zvl_packet(raw, &problem);
        if (packet.is_empty()) {
            // An empty packet without a text is noise that the parser chose not to report.
            if (!problem.empty())
                peer_warning(problem);
            return true;
        }
        frame.device_id = packet.device_id;
        frame.packet_id = packet.packet_id;
        frame.payload = std::move(packet.payload);
        // Stays unset when the frame had no option byte. With always_parse_with_option a default
        // takes its place, so those callbacks can rely on having one.
        frame.option = packet.option;
        if (traits_.always_parse_with_option && !frame.option)
            frame.option = DEFAULT_RECEIVED_OPTION;
    } else {
        zvl_protocol::ParsedPacket packet = zvl_protocol::parse_packet(raw, kind, &problem);
        if (packet.is_empty()) {
            if (!problem.empty())
                peer_warning(problem);
            return true;
        }
        frame.device_id = packet.device_id;
        frame.packet_id = packet.packet_id;
        frame.payload = std::move(packet.payload);
        // The frame object is reused for all frames of a chunk, so an option from an earlier one
        // must be cleared.
        frame.option.reset();
    }
    if (frame.device_id == 0 && frame.packet_id == 0)
        return true;
    // False means that the payload does not suit its packet; the frame is then skipped and the
    // next one is read.
    if (!convert(frame))
        return true;
    return dispatch(frame);
}

// The base class keeps the payload as raw bytes and accepts every frame.
bool ZVLProtocol::convert(ReceivedFrame &) { return true; }

// Collects the matching keys first and calls back afterwards, because callbacks may add or remove
// keys while callbacks_ would be iterated. With every trait set, a frame from device 255 with
// packet 2 yields (255,2), then the other keys for packet 2, then (255,4095). Returns false once a
// callback has destroyed the protocol.
bool ZVLProtocol::dispatch(const ReceivedFrame &frame)
{
    ++frames_dispatched_;
    const int device = frame.device_id;
    const int packet = frame.packet_id;
    // Each key once, in order: a frame from device 255 would otherwise hit (255, id) as its own
    // key and again as the wildcard.
    QVarLengthArray<Key, 8> keys;
    const auto add_key = [&keys](Key key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.append(key);
    };
    add_key({device, packet});
    if (traits_.broadcast_to_every_key && device == ANY_DEVICE)
        for (const auto &[key, registry] : callbacks_)
            if (key.second == packet)
                add_key(key);
    add_key({ANY_DEVICE, packet});
    if (traits_.any_packet_wildcard) {
        add_key({device, ANY_PACKET});
        add_key({ANY_DEVICE, ANY_PACKET});
    }
    // A copy of its own, which stays readable after the protocol and its members are gone.
    const std::shared_ptr<bool> alive = alive_;
    for (const Key &key : keys) {
        // Looked up again for each key, since an earlier callback may have removed it.
        const auto it = callbacks_.find(key);
        if (it == callbacks_.end())
            continue;
        // Held while it runs: a callback may remove the last entry and with it the key.
        const std::shared_ptr<Registry> registry = it->second;
        registry->dispatch(frame);
        if (!*alive)
            return false;
    }
    return true;
}

// ---- waiting

QCoro::Task<std::optional<ReceivedFrame>> ZVLProtocol::wait_for_frame(int device_id, int packet_id, Seconds timeout)
{
    // The callback below holds a copy of the waiter, and setting that copy wakes the wait here.
    hc::OneShotWaiter<ReceivedFrame> waiter;
    // QCoro tasks run at once up to their first suspension, so the callback is in place when this
    // function returns. A caller can start the wait, send its request and then await without
    // missing a fast answer.
    const hc::CallbackToken token =
        add_frame_callback(device_id, packet_id, [waiter](const ReceivedFrame &frame) mutable { waiter.set(frame); });
    // The protocol may be destroyed during the wait. This pointer and the copied token live in the
    // coroutine and stay usable afterwards.
    const QPointer<ZVLProtocol> self(this);
    const hc::CancellationToken life = life_;
    std::optional<ReceivedFrame> received = co_await waiter.wait(wait_time(timeout), life);
    // Runs after an answer and after a timeout alike, so no wait leaves its callback behind.
    if (self)
        self->remove_packet_callback(device_id, packet_id, token);
    co_return received;
}

QCoro::Task<QByteArray> ZVLProtocol::wait_for_packet(int device_id, int packet_id, Seconds timeout)
{
    std::optional<ReceivedFrame> received = co_await wait_for_frame(device_id, packet_id, timeout);
    // An empty result stands for a timeout or for the protocol's end; callers get the same error
    // for both.
    if (!received)
        throw_no_data(device_id, packet_id, timeout);
    co_return std::move(received->payload);
}

void ZVLProtocol::throw_no_data(int device_id, int packet_id, Seconds timeout)
{
    // The time is printed in seconds, so a wait of 10 ms reads "within 0.01".
    throw ProtocolTimeoutError(
        fmt::format("Did not receive data from ({}, {}) within {}", device_id, packet_id, timeout.count()));
}

QCoro::Task<std::optional<QByteArray>> ZVLProtocol::half_duplex_wait_for_packet(int device_id, int packet_id,
                                                                                Seconds timeout)
{
    // Differs from wait_for_packet() only in how silence is reported: an empty optional instead of
    // an exception.
    std::optional<ReceivedFrame> received = co_await wait_for_frame(device_id, packet_id, timeout);
    if (!received)
        co_return std::nullopt;
    co_return std::move(received->payload);
}

// ---- half-duplex scheduler

QByteArray ZVLProtocol::take_pass(int max_devices, std::vector<HalfDuplexBatch::Awaited> &awaited)
{
    // Must come before take_batch(): it moves queued REQUESTs into batch_, so they can be part of
    // this very pass. It also puts the demands ahead of the requests in the bytes written.
    QByteArray out = take_queued();
    // Requests for devices beyond the limit stay pending in batch_ and are taken by a later pass.
    HalfDuplexBatch::Batch batch = batch_.take_batch(max_devices);
    for (const HalfDuplexBatch::Request &request : batch.requests)
        out.append(zvl_protocol::encode_packet(request.device_id, REQUEST_PACKET_ID, request.payload,
                                               request.two_byte_ids ? CommsProtocol::ZVL_V2 : protocol_type_));
    awaited = std::move(batch.awaited);
    return out;
}

// Empties both queues and returns the encoded demands. Plain REQUESTs are not encoded but handed
// to batch_, where they wait for the next take_pass().
QByteArray ZVLProtocol::take_queued()
{
    QByteArray out;
    const auto drain = [&](std::deque<QueuedPacket> &queue, bool two_byte_ids) {
        while (!queue.empty()) {
            QueuedPacket packet = std::move(queue.front());
            queue.pop_front();
            // Requests the caller framed with an option of its own go out as given.
            if (packet.packet_id == REQUEST_PACKET_ID && !packet.option) {
                if (two_byte_ids)
                    batch_.add_two_byte_ids(packet.device_id, packet.payload);
                else
                    batch_.add_one_byte_ids(packet.device_id, packet.payload);
                continue;
            }
            out.append(encode_queued(packet, two_byte_ids));
        }
    };
    // The one-byte queue goes first, as queue_mode() puts MODE packets at its front. Order between
    // the two queues is not kept.
    drain(one_byte_queue_, false);
    drain(two_byte_queue_, true);
    return out;
}

void ZVLProtocol::stop_scheduler()
{
    // The coroutine ends at its next check and may still exist for a while; the running flag is
    // cleared at once so that a new one can start.
    scheduler_token_.cancel();
    scheduler_running_ = false;
}

void ZVLProtocol::start_scheduler()
{
    // A cancelled token stays cancelled, so each run gets a new one. The generation number tells
    // an old coroutine that is still ending from the current one.
    scheduler_token_ = hc::CancellationToken();
    const quint64 generation = ++scheduler_generation_;
    scheduler_running_ = true;
    // Started from the event loop, not inside the caller's own call.
    QTimer::singleShot(0, this, [this, token = scheduler_token_, generation] {
        // The scheduler may have been stopped between the call and this turn of the event loop.
        if (!token.cancelled())
            run_half_duplex(token, generation);
    });
}

// The scheduler loop. Each round sends the queued demands with one batch of requests, then waits
// until every expected answer is in or the time is up, so that answers and further requests do not
// collide. With nothing to send it sleeps on queued_. It ends on cancellation, when half duplex is
// switched off, or with the protocol.
QCoro::Task<> ZVLProtocol::run_half_duplex(hc::CancellationToken token, quint64 generation)
{
    const QPointer<ZVLProtocol> self(this);
    using Clock = std::chrono::steady_clock;
    try {
        while (self && !token.cancelled() && half_duplex_) {
            if (one_byte_queue_.empty() && two_byte_queue_.empty() && !batch_.has_pending()) {
                // Cleared right after the check with no suspension in between, so a packet queued
                // later sets the event again and is not missed.
                queued_.clear();
                // A copy inside the coroutine, because the member disappears if the protocol is
                // destroyed during the wait.
                const hc::AsyncEvent queued = queued_;
                co_await queued.wait(hc::WAIT_FOREVER, token);
                continue;
            }
            std::vector<HalfDuplexBatch::Awaited> awaited;
            const QByteArray out = take_pass(HalfDuplexBatch::MAX_DEVICES_PER_BATCH, awaited);
            // Waiters go in before the requests are written.
            const auto replies = std::make_shared<BatchWait>();
            replies->outstanding = awaited.size();
            std::vector<std::pair<Key, hc::CallbackToken>> registered;
            registered.reserve(awaited.size());
            for (const HalfDuplexBatch::Awaited &a : awaited) {
                // One flag per expected answer, so a device that sends the same packet twice is
                // counted once. With two answers expected, a repeated first one leaves outstanding
                // at 1 instead of ending the wait early.
                auto answered = std::make_shared<bool>(false);
                const hc::CallbackToken t =
                    add_frame_callback(a.device_id, a.packet_id, [replies, answered](const ReceivedFrame &) {
                        if (*answered)
                            return;
                        *answered = true;
                        if (--replies->outstanding == 0)
                            replies->wake.set();
                    });
                registered.push_back({{a.device_id, a.packet_id}, t});
            }
            const Seconds timeout = half_duplex_timeout_;
            write(out);
            // The pass held demands only and no answer is due, so the next round starts at once.
            if (registered.empty())
                continue;
            const auto written = Clock::now();
            const auto deadline = written + std::chrono::duration_cast<Clock::duration>(timeout);
            const auto turnaround = written + std::chrono::duration_cast<Clock::duration>(HALF_DUPLEX_TURNAROUND);
            // From here send_or_queue() can reach this wait. It is a weak link, and the batch
            // belongs to this coroutine and its callbacks.
            batch_wait_ = replies;
            while (replies->outstanding > 0 && !token.cancelled()) {
                const auto now = Clock::now();
                if (now >= deadline)
                    break;
                // Wakes on the last answer, a queued demand, the deadline or cancellation. The
                // code below and the loop condition find out which one it was.
                co_await replies->wake.wait(wait_time(deadline - now), token);
                if (!self)
                    co_return;
                if (!replies->demand_queued || replies->outstanding == 0)
                    continue;
                // A demand queued while the batch waits goes out after the turnaround, not after
                // the whole wait: demands keep their pace even when a board does not answer.
                if (const auto left = turnaround - Clock::now(); left > Clock::duration::zero())
                    if (!co_await token.sleep(std::chrono::ceil<std::chrono::milliseconds>(left)) || !self)
                        break;
                // Reset before writing, so a demand queued from here on wakes the loop again. An
                // answer that came last during the pause is not lost, since the loop tests
                // outstanding and not the event.
                replies->demand_queued = false;
                replies->wake.clear();
                // Only demands go out. REQUESTs found in the queues move to batch_ and wait until
                // this batch is finished.
                write(take_queued());
            }
            if (!self)
                co_return;
            // Later demands then find no waiting batch and are picked up by the next round.
            batch_wait_.reset();
            // Also covers answers that never came; without this each silent device would leave a
            // callback behind in every round.
            for (const auto &[key, t] : registered)
                remove_packet_callback(key.first, key.second, t);
        }
    } catch (const std::exception &e) {
        protocol_log().error("half-duplex scheduler stopped: {}", e.what());
    }
    // An older run that ends late must not mark the newer one as stopped, or set_connection()
    // would start a second scheduler beside it.
    if (self && generation == scheduler_generation_)
        scheduler_running_ = false;
}
