#pragma once
// The payload the station itself sends for a value: what a board on a memory-board bus keeps
// after the station wrote it.
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/protocols/zvl_protocol.h"

#include <QByteArray>

inline QByteArray payload_of(int device, int packet, const PacketValue &value)
{
    QByteArray frame = commconnection_methods::encode_packet(device, packet, value);
    if (frame.endsWith('\0'))
        frame.chop(1); // the terminator
    return zvl_protocol::parse_packet(frame).payload;
}
