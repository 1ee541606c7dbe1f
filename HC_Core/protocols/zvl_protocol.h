#pragma once
// The frame codecs of the packet and instruction protocols, one entry point per job, the frame
// kind chosen by CommsProtocol:
//   ZVL, ZVL_V2        device frames through the codec library (zero-terminated, COBS, CRC-8);
//   ZVSS               older ASCII-hex lines with a 16-bit CRC;
//   PIPE_ZVL_PROTOCOL  instruction frames between the station's processes (any length).
// Bad input never throws: it gives the empty result and a logged message. No Qt event loop.
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/frame_coding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace zvl_protocol {

// CRC-8 of ZVL and pipe frames over a byte string.
inline uint8_t CRC8_FUNC(QByteArrayView data) { return frame_coding::crc8(data); }

struct SplitResult {
    QList<QByteArray> frames; // without their terminators; may hold empty frames, which readers skip
    QByteArray remainder;     // an incomplete frame, to be put in front of the next chunk
};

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

// One frame ready to write; empty bytes (with a warning) when the packet cannot be framed in that
// kind. ZVL adds the option PROTOCOL_V2 + FWD_ALLOW for ids above 255; ZVL_V2 always does.
QByteArray encode_packet(int device_id, int packet_id, QByteArrayView payload, CommsProtocol kind = CommsProtocol::ZVL);

} // namespace zvl_protocol
