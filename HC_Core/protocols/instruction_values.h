#pragma once
// The values that instructions carry between the station's two processes, as CBOR: nothing,
// booleans, 64-bit integers, 64-bit reals, texts, byte strings and nested lists stay apart (a
// byte string is never confused with a list of integers), plus tagged values of our own: the
// reference of a connection's data channel, the marker of a request that timed out and the
// marker of a request refused because a tool (a firmware writer) has the link.
// Nothing here can carry code or an object reference.
#include "HC_Core/enums/packet_value.h"

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <optional>

namespace instruction_values {

// Private CBOR tags (first-come-first-served range) of the two values of our own.
inline constexpr quint64 DATA_CHANNEL_TAG = 0x4843'0001;
inline constexpr quint64 TIMEOUT_MARKER_TAG = 0x4843'0002;
inline constexpr quint64 LINK_BUSY_MARKER_TAG = 0x4843'0003;

// A data channel: the local server's name and the one-time token a client presents first.
struct ChannelReference {
    QString name;
    QByteArray token;
    bool operator==(const ChannelReference &) const = default;
};
QCborValue channel_reference(const ChannelReference &ref);
// Nothing when the value is not a channel reference.
std::optional<ChannelReference> read_channel_reference(const QCborValue &value);

QCborValue timeout_marker();
bool is_timeout_marker(const QCborValue &value);
QCborValue link_busy_marker();
bool is_link_busy_marker(const QCborValue &value);

// A packet value as an instruction carries it: single numbers as integers or reals, bytes as a
// byte string, lists as lists.
QCborValue from_packet_value(const PacketValue &value);
// And back: a list with any real in it becomes a float list, other lists integer lists. Nothing
// for values that are no packet value (texts, maps, integers beyond 32 bits).
std::optional<PacketValue> to_packet_value(const QCborValue &value);

// Whether an answer counts as given: false, 0, 0.0, nothing and empty lists, texts and byte
// strings do not.
bool is_true_valued(const QCborValue &value);

// Appends the value's CBOR encoding, the bytes QCborValue::toCbor() gives, without its temporary
// writer and buffer: every packet sent goes through here.
void append_cbor(QByteArray &out, const QCborValue &value);

// Readable form for log lines.
std::string describe(const QCborValue &value);

} // namespace instruction_values
