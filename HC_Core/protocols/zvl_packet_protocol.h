#pragma once
// The typed packet protocols: payloads become numbers by the packet table (floats for float
// packets, integers otherwise) and numbers become payloads when sent.
//   ZVLPacketProtocol        the station's protocol on every device link: requests with a
//                            time-out, writes read back and compared;
//   ZVLPacketOptionProtocol  the device side of the simulated boards: callbacks also get the
//                            frame's option flags, and every frame it sends carries an option byte.
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/packet_connection.h" // PacketCallbackFn

#include <stdexcept>
#include <utility>

// A value written with set() did not read back as written.
class SetResponseError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

namespace zvl_packet_values {

// The payload of a received frame as numbers, or nothing when the frame must be skipped (a float
// packet whose length is not a multiple of 4, with a warning, or its text in *problem when given).
// REQUEST frames carrying
// PROTOCOL_V2 give two-byte ids when decode_v2_requests is set.
std::optional<PacketValue> decode_payload(int device_id, int packet_id, const QByteArray &payload, CommsProtocol kind,
                                          std::optional<PacketOption> option, bool decode_v2_requests,
                                          std::string *problem = nullptr);

// The payload for a value sent as packet_id. Bytes go as they are; float packets take one 32-bit
// float per value (big-endian when big_endian_floats); other packets one byte per list element, a
// single number as a 4-byte little-endian signed integer. Throws PacketValueError for values that
// do not fit (a list element outside 0..255, a non-finite number where an integer is needed).
QByteArray encode_value(int packet_id, const PacketValue &value, bool big_endian_floats = false);

// The ids of a REQUEST value (a single id or a list); throws PacketValueError for an id that is
// not a whole number in 0..2047.
std::vector<int> requested_ids(const PacketValue &value);

// Python-style list text of a value, as the read-back messages show it: [1.0, -1.0], [1, 2].
std::string list_text(const PacketValue &value);

} // namespace zvl_packet_values

class ZVLPacketProtocol : public ZVLProtocol {
    Q_OBJECT
public:
    explicit ZVLPacketProtocol(ConnectionBase *connection, QObject *parent = nullptr);

    // Callbacks get (device id, packet id, values): floats for float packets, integers otherwise.
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback);

    // Sends a value: a REQUEST value (one id or a list) asks for those packets; everything else
    // as encode_value() frames it. Throws PacketValueError for values that cannot be sent.
    void send_packet(int device_id, int packet_id, const PacketValue &value);

    QCoro::Task<PacketValue> wait_for_packet(int device_id, int packet_id, Seconds timeout = DEFAULT_TIMEOUT);
    QCoro::Task<std::optional<PacketValue>> half_duplex_wait_for_packet(int device_id, int packet_id,
                                                                        Seconds timeout = DEFAULT_TIMEOUT);

    // Asks the device for one packet and gives its values; throws ProtocolTimeoutError.
    QCoro::Task<PacketValue> request(int device_id, int request_packet_id, Seconds timeout = DEFAULT_TIMEOUT);

    // Writes the value (a single value as a list of one), reads the packet back and compares:
    // float packets bit for bit as 32-bit floats, others by their first values; extra values in
    // the reply are ignored. True on a match; throws SetResponseError on a mismatch and
    // ProtocolTimeoutError when no reply comes.
    QCoro::Task<bool> set(int device_id, int packet_id, PacketValue value, Seconds timeout = DEFAULT_TIMEOUT);
    // The same without throwing on a mismatch: (true, reply) on a match; (false, reply) for a short
    // reply or a float mismatch; (false, as many reply values as were sent) for an integer mismatch.
    QCoro::Task<std::pair<bool, PacketValue>> set2(int device_id, int packet_id, PacketValue value,
                                                   Seconds timeout = DEFAULT_TIMEOUT);

protected:
    bool convert(ReceivedFrame &frame) override;

private:
    enum class ReadBack { Match, Short, FloatMismatch, IntMismatch };
    struct SetOutcome {
        ReadBack result;
        PacketValue reply;
        PacketValue sent;
    };
    QCoro::Task<SetOutcome> write_and_read_back(int device_id, int packet_id, PacketValue value, Seconds timeout);
};

class ZVLPacketOptionProtocol : public ZVLProtocol {
    Q_OBJECT
public:
    using OptionPacketCallback =
        std::function<void(int device_id, int packet_id, const PacketValue &data, PacketOption option)>;

    explicit ZVLPacketOptionProtocol(ConnectionBase *connection, QObject *parent = nullptr);

    // Callbacks also get the frame's option flags (FWD_ALLOW | IS_DEMAND for a frame without one).
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, OptionPacketCallback callback);

    // Sends the value with the option byte; in kind ZVSS float values go big-endian.
    void send_packet(int device_id, int packet_id, const PacketValue &value, PacketOption option = PacketOption::NONE);

    // Every frame carries an option byte, whatever the kind; in half duplex the option is queued
    // with the packet.
    void send_packet_bytes(int device_id, int packet_id, QByteArrayView payload) override;
    void send_packet_bytes(int device_id, int packet_id, QByteArrayView payload, PacketOption option);

    QCoro::Task<PacketValue> wait_for_packet(int device_id, int packet_id, Seconds timeout = DEFAULT_TIMEOUT);

protected:
    bool convert(ReceivedFrame &frame) override;
};
