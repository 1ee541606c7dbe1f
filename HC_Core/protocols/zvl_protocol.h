#pragma once
// The frame codecs of the packet and instruction protocols, one entry point per job, the frame
// kind chosen by CommsProtocol:
//   ZVL, ZVL_V2        device frames through the codec library (zero-terminated, COBS, CRC-8);
//   ZVSS               older ASCII-hex lines with a 16-bit CRC;
//   PIPE_ZVL_PROTOCOL  instruction frames between the station's processes (any length).
// Bad input never throws: it gives the empty result and a logged message.
//
// ZVLProtocol, below, sits on one transport: it cuts the received bytes into frames, decodes them
// and calls the callbacks registered for their (device id, packet id); it frames and writes what
// is sent, and on a half-duplex bus it sends requests in batches and waits for their replies. The
// typed protocols built on it are in zvl_packet_protocol.h.
#include "HC_Core/async_tools.h"
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/frame_coding.h"
#include "HC_Core/protocols/frame_stream.h"
#include "HC_Core/protocols/half_duplex_batch.h"
#include "HC_Core/warning_gate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace zvl_protocol {

// CRC-8 of ZVL and pipe frames over a byte string.
inline uint8_t CRC8_FUNC(QByteArrayView data) { return frame_coding::crc8(data); }

struct SplitResult {
    QList<QByteArray> frames; // without their terminators; may hold empty frames, which readers skip
    QByteArray remainder;     // an incomplete frame, to be put in front of the next chunk
};

// Frames of the kinds that end each frame with 0x00.
inline bool zero_terminated(CommsProtocol kind) { return kind != CommsProtocol::ZVSS; }

// Cuts a received byte stream into frames. Zero-terminated kinds (ZVL, ZVL_V2, PIPE_ZVL_PROTOCOL)
// split at every 0x00; ZVSS splits at carriage return + line feed and re-synchronises each line on
// its last "$" start marker.
SplitResult packet_splitter(QByteArrayView data, CommsProtocol kind = CommsProtocol::ZVL);

struct ParsedPacket {
    int device_id = 0;
    int packet_id = 0;
    QByteArray payload;

    bool is_empty() const { return device_id == 0 && packet_id == 0; }
    friend bool operator==(const ParsedPacket &, const ParsedPacket &) = default;
};

// One frame as packet_splitter gives it; (0, 0, no bytes) when it cannot be parsed.
ParsedPacket parse_packet(QByteArrayView frame, CommsProtocol kind = CommsProtocol::ZVL);
// The same, with the warning's text put into *problem instead of the log.
ParsedPacket parse_packet(QByteArrayView frame, CommsProtocol kind, std::string *problem);

// One frame ready to write; empty bytes (with a warning) when the packet cannot be framed in that
// kind. ZVL adds the option PROTOCOL_V2 + FWD_ALLOW for ids above 255; ZVL_V2 always does.
QByteArray encode_packet(int device_id, int packet_id, QByteArrayView payload, CommsProtocol kind = CommsProtocol::ZVL);

} // namespace zvl_protocol

// An awaited packet did not come within its time-out.
class ProtocolTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One decoded frame as the protocol objects hand it to their callbacks.
struct ReceivedFrame {
    int device_id = 0;
    int packet_id = 0;
    QByteArray payload;
    // The option flags as the frame carried them; nothing for a frame without option byte.
    std::optional<PacketOption> option;
    // The payload as numbers (typed protocols only; none in ZVLProtocol).
    PacketValue value;
};

// The bytes-level protocol on one transport: callbacks get the payload bytes.
class ZVLProtocol : public QObject {
    Q_OBJECT
public:
    using Seconds = std::chrono::duration<double>;
    using BytesPacketCallback = std::function<void(int device_id, int packet_id, const QByteArray &payload)>;
    using FrameCallback = std::function<void(const ReceivedFrame &frame)>;

    // In registrations: every device, every packet.
    static constexpr int ANY_DEVICE = 255;
    static constexpr int ANY_PACKET = 4095;
    // Default time-out of requests, sets and waits.
    static constexpr Seconds DEFAULT_TIMEOUT{0.2};
    // How long a half-duplex batch waits for its replies before the next batch goes out.
    static constexpr Seconds HALF_DUPLEX_TIMEOUT{0.1};
    // After a batch is written, the time its replies take to start: a demand queued meanwhile
    // waits at least this long, so it never lands on the bus while a board answers.
    static constexpr Seconds HALF_DUPLEX_TURNAROUND{0.01};

    explicit ZVLProtocol(ConnectionBase *connection, QObject *parent = nullptr);
    ~ZVLProtocol() override;

    CommsProtocol protocol_type() const { return protocol_type_; }
    void set_protocol_type(CommsProtocol kind) { protocol_type_ = kind; }

    // The transport (not owned). Setting another one moves the bytes callback to it; nullptr
    // detaches the protocol and stops the half-duplex scheduler.
    ConnectionBase *connection() const { return connection_; }
    void set_connection(ConnectionBase *connection);

    // In half duplex, packets are queued and the scheduler sends them in batches (see
    // half_duplex_batch.h), waiting for the replies to each batch's requests. A MODE goes ahead
    // of everything else queued and replaces a MODE still queued for the same device (for every
    // device when sent to all). Switching it off sends whatever is still queued at once.
    // Demands keep their pace: a demand queued while a batch waits for replies goes out once the
    // bus has had its turnaround (replies come within it), not after the whole wait, and a newer
    // demand of the same kind for the same device replaces one still queued, so a board never
    // gets a burst of stale copies.
    bool half_duplex() const { return half_duplex_; }
    void set_half_duplex(bool on);
    Seconds half_duplex_timeout() const { return half_duplex_timeout_; }
    void set_half_duplex_timeout(Seconds timeout) { half_duplex_timeout_ = timeout; }

    // Frames the packet in the object's kind and writes it (in half duplex: queues it).
    virtual void send_packet_bytes(int device_id, int packet_id, QByteArrayView payload);
    // The same, always with the option byte (kind ZVL_V2); nothing in kind ZVSS.
    void send_v2_packet_bytes(int device_id, int packet_id, QByteArrayView payload);
    // Asks a device for packets: ids up to 255 as one byte each, higher ids as two bytes each with
    // the PROTOCOL_V2 option, each list in as many frames as it needs. Throws std::invalid_argument
    // for an id outside 0..2047 (nothing is sent then).
    void send_request_packets(int device_id, int packet_id, const std::vector<int> &requested_ids);
    // Writes the bytes at once, past the half-duplex scheduler.
    void send_bytes(const QByteArray &bytes);

    // Callbacks for (device id, packet id); ANY_DEVICE matches frames from every device (and, in
    // the typed protocols, ANY_PACKET every packet). An exception thrown by a callback is logged
    // and dispatch goes on.
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, BytesPacketCallback callback);
    // Callbacks that get the whole decoded frame.
    hc::CallbackToken add_frame_callback(int device_id, int packet_id, FrameCallback callback);
    // False (and a debug line) when nothing was registered under that key and token.
    bool remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token);
    std::size_t callback_count(int device_id, int packet_id) const;
    bool has_packet_callbacks() const { return !callbacks_.empty(); }

    // The payload of the first matching frame after the call; throws ProtocolTimeoutError.
    QCoro::Task<QByteArray> wait_for_packet(int device_id, int packet_id, Seconds timeout = DEFAULT_TIMEOUT);
    // The same, giving nothing on time-out.
    QCoro::Task<std::optional<QByteArray>> half_duplex_wait_for_packet(int device_id, int packet_id,
                                                                       Seconds timeout = DEFAULT_TIMEOUT);

    // Frames handed to dispatch since the object was made (diagnostics, benchmarks).
    quint64 frames_dispatched() const { return frames_dispatched_; }

protected:
    struct Traits {
        bool split_by_kind = false;          // ZVSS splits at line ends (else always at 0x00)
        bool any_packet_wildcard = false;    // dispatch to (device, ANY_PACKET) and (ANY_DEVICE, ANY_PACKET)
        bool broadcast_to_every_key = false; // a frame from device 255 reaches every device's key
        bool always_parse_with_option = false; // parse every frame as ZVL, absent option = FWD_ALLOW|IS_DEMAND
    };
    ZVLProtocol(ConnectionBase *connection, Traits traits, QObject *parent);

    // Fills frame.value from the payload; false skips the frame.
    virtual bool convert(ReceivedFrame &frame);
    // A warning about what the peer sent (a frame that does not decode, a run without frame end):
    // logged with this link's name, at most WarningGate::BURST a second, with the count of those
    // held back.
    void peer_warning(const std::string &text);

    // Registers a one-shot waiter at once (before the caller writes what asks for the reply) and
    // gives the first matching frame, or nothing on time-out. The waiter is removed in every case.
    QCoro::Task<std::optional<ReceivedFrame>> wait_for_frame(int device_id, int packet_id, Seconds timeout);
    // The time-out error of wait_for_packet.
    [[noreturn]] static void throw_no_data(int device_id, int packet_id, Seconds timeout);

    // Queues (half duplex) or frames and writes one packet. An explicit option is kept with the
    // packet and framed as given; without one the frame takes the option its kind gives it.
    void send_or_queue(int device_id, int packet_id, QByteArrayView payload, std::optional<PacketOption> option,
                       bool two_byte_ids);
    void write(const QByteArray &bytes);

    spdlog::logger &log() const;
    // "<class> on <port>" for log lines.
    std::string description() const;

private:
    struct QueuedPacket {
        int device_id;
        int packet_id;
        QByteArray payload;
        std::optional<PacketOption> option;
    };
    using Registry = hc::CallbackRegistry<const ReceivedFrame &>;
    using Key = std::pair<int, int>;

    void on_bytes(const QByteArray &chunk);
    // False when a callback destroyed this object.
    bool handle_frame(QByteArrayView raw, CommsProtocol kind, ReceivedFrame &frame);
    bool dispatch(const ReceivedFrame &frame);
    QByteArray encode_queued(const QueuedPacket &packet, bool two_byte_ids) const;
    void queue_mode(QueuedPacket packet);

    // Drains the queues into one write: other packets as they are, REQUESTs merged per device
    // and taken max_devices devices at a time. The replies to wait for go to `awaited`.
    QByteArray take_pass(int max_devices, std::vector<HalfDuplexBatch::Awaited> &awaited);
    // Drains the queues: the packets to write now; REQUESTs go to the next batch.
    QByteArray take_queued();
    // What a batch waiting for its replies is woken by.
    struct BatchWait {
        std::size_t outstanding = 0;
        bool demand_queued = false;
        hc::AsyncEvent wake;
    };
    void start_scheduler();
    void stop_scheduler();
    QCoro::Task<> run_half_duplex(hc::CancellationToken token, quint64 generation);

    Traits traits_;
    CommsProtocol protocol_type_ = CommsProtocol::ZVL;
    QPointer<ConnectionBase> connection_;
    hc::CallbackToken bytes_token_ = 0;
    std::map<Key, std::shared_ptr<Registry>> callbacks_;
    FrameStream stream_;
    quint64 frames_dispatched_ = 0;
    WarningGate peer_warnings_;
    qsizetype dropped_unreported_ = 0; // bytes of runs without frame end not yet in a warning

    bool half_duplex_ = false;
    Seconds half_duplex_timeout_ = HALF_DUPLEX_TIMEOUT;
    std::deque<QueuedPacket> one_byte_queue_;
    std::deque<QueuedPacket> two_byte_queue_;
    HalfDuplexBatch batch_;
    hc::AsyncEvent queued_; // set when something is queued; the idle scheduler waits on it
    std::weak_ptr<BatchWait> batch_wait_; // the batch waiting for its replies, if any
    hc::CancellationToken scheduler_token_;
    quint64 scheduler_generation_ = 0;
    bool scheduler_running_ = false;

    // Cancelled on destruction: pending waits end at once.
    hc::CancellationToken life_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
