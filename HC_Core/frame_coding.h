#pragma once
// Byte-level pieces shared by the station's software codecs: the frame CRCs, COBS of any length,
// and the hex rendering that codec messages use. Pure functions, no Qt event loop.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <string>

namespace frame_coding {

// CRC-8 of ZVL frames: poly 0x4D, init 0, reflected in and out, final XOR 0xFF ("123456789" -> 0x7B).
uint8_t crc8(QByteArrayView data);

// CRC-16 of ZVSS text frames: reflected poly 0xA001, init 0, no final XOR ("123456789" -> 0xBB3D).
uint16_t crc16(QByteArrayView data);

// Standard consistent-overhead byte stuffing, any length; a run of 254 non-zero bytes makes a
// block with code 0xFF. The output holds no zero byte and no terminator.
QByteArray cobs_encode(QByteArrayView raw);

struct CobsResult {
    QByteArray decoded;
    const char *error = nullptr; // why decoding failed; null on success
};
// Inverse of cobs_encode. A zero byte in the input, or a block code that runs past its end, is an error.
CobsResult cobs_decode(QByteArrayView encoded);

using Crc8Function = uint8_t (*)(QByteArrayView);

// A ZVL frame without option byte, built in software: payload, packet id, device id, length byte
// (payload + 4, capped at 255 for the pipe's long frames), CRC-8, COBS, 0x00.
QByteArray optionless_frame(uint8_t device_id, uint8_t packet_id, QByteArrayView payload, Crc8Function crc = &crc8);

// Reading such a frame (without its terminator) back.
struct OptionlessFrame {
    enum class Status { Ok, CobsError, BadLength, BadCrc };
    Status status = Status::Ok;
    const char *cobs_error = nullptr;
    QByteArray decoded;   // the whole decoded frame (kept for messages)
    int length_byte = -1; // -1 when the frame is too short to have one
    int device_id = 0;
    int packet_id = 0;
    QByteArrayView payload() const { return QByteArrayView(decoded).first(decoded.size() - 4); }
};
// accept_255: take a length byte of 255 for any length (pipe frames longer than 255 bytes).
OptionlessFrame read_optionless_frame(QByteArrayView frame, bool accept_255, Crc8Function crc = &crc8);

// "0A 31 FF" - how codec messages show frame bytes.
std::string to_hex(QByteArrayView data);
// "[0x0a, 0x31, 0xff]" - the bracketed list the pipe codec's messages show.
std::string to_hex_list(QByteArrayView data);
// Bytes from a peer or a file as one safe log line: printable ASCII as it is, a backslash doubled,
// everything else (line ends, escape sequences, non-ASCII) as \xNN.
std::string escaped(QByteArrayView data);

} // namespace frame_coding
