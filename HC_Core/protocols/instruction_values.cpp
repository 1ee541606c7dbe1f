/*
 * Converts between packet values and CBOR, builds and recognises the special tagged values, and
 * writes CBOR bytes. Kinds that plain CBOR could confuse are kept apart by their form: bytes are a
 * byte string, lists are arrays, and references and markers carry their own tags. Readers return
 * an empty optional for input of the wrong form, which differs from a PacketValue of kind None.
 * Encoding works by recursion, appending to a buffer the caller supplies.
 */
#include "HC_Core/protocols/instruction_values.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonDocument>

#include <cmath>
#include <cstring>
#include <limits>

namespace instruction_values {

QCborValue channel_reference(const ChannelReference &ref)
{
    // The name goes in as text and the token as a byte string; the reader insists on exactly these
    // types and this order.
    return QCborValue(QCborTag(DATA_CHANNEL_TAG), QCborArray{ref.name, ref.token});
}

std::optional<ChannelReference> read_channel_reference(const QCborValue &value)
{
    if (!value.isTag() || value.tag() != QCborTag(DATA_CHANNEL_TAG))
        return std::nullopt;
    const QCborValue inner = value.taggedValue();
    if (!inner.isArray())
        return std::nullopt;
    const QCborArray parts = inner.toArray();
    // The size is tested before the items are indexed, and the types before they are converted,
    // because Qt's conversions turn a wrong type into an empty default instead of failing.
    if (parts.size() != 2 || !parts[0].isString() || !parts[1].isByteArray())
        return std::nullopt;
    ChannelReference ref{parts[0].toString(), parts[1].toByteArray()};
    if (ref.name.isEmpty() || ref.token.isEmpty())
        return std::nullopt;
    return ref;
}

// The tag keeps this distinct from a plain null, which stands for an empty packet value.
QCborValue timeout_marker() { return QCborValue(QCborTag(TIMEOUT_MARKER_TAG), QCborValue(nullptr)); }

bool is_timeout_marker(const QCborValue &value)
{
    // Only the tag counts; the value inside is not looked at.
    return value.isTag() && value.tag() == QCborTag(TIMEOUT_MARKER_TAG);
}

QCborValue link_busy_marker() { return QCborValue(QCborTag(LINK_BUSY_MARKER_TAG), QCborValue(nullptr)); }

bool is_link_busy_marker(const QCborValue &value)
{
    return value.isTag() && value.tag() == QCborTag(LINK_BUSY_MARKER_TAG);
}

QCborValue from_packet_value(const PacketValue &value)
{
    switch (value.kind()) {
    case PacketValue::Kind::None: return QCborValue(nullptr);
    case PacketValue::Kind::Int: return QCborValue(qint64(value.as_int()));
    // Widening to double is exact, so narrowing it again in to_packet_value gives back the same
    // float.
    case PacketValue::Kind::Float: return QCborValue(double(value.as_float()));
    case PacketValue::Kind::IntList: {
        QCborArray list;
        for (int32_t v : value.as_ints())
            list.append(qint64(v));
        return list;
    }
    case PacketValue::Kind::FloatList: {
        QCborArray list;
        for (float v : value.as_floats())
            list.append(double(v));
        return list;
    }
    case PacketValue::Kind::Bytes: {
        const auto &b = value.as_bytes();
        return QCborValue(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())));
    }
    }
    return QCborValue(nullptr);
}

namespace {
// Both limits are included: 2147483647 fits, 2147483648 does not.
bool fits_int32(qint64 v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }
} // namespace

// Null gives a packet value of kind None, while an empty optional means that no packet value can
// express the input. Text, booleans, maps and tagged values end up there.
std::optional<PacketValue> to_packet_value(const QCborValue &value)
{
    if (value.isNull() || value.isUndefined())
        return PacketValue();
    if (value.isInteger())
        return fits_int32(value.toInteger()) ? std::optional(PacketValue::integer(int32_t(value.toInteger())))
                                             : std::nullopt;
    if (value.isDouble())
        return PacketValue::real(float(value.toDouble()));
    if (value.isByteArray()) {
        const QByteArray b = value.toByteArray();
        return PacketValue::bytes(PacketValue::Bytes(b.begin(), b.end()));
    }
    if (!value.isArray())
        return std::nullopt;
    const QCborArray list = value.toArray();
    // The first pass checks the whole list before anything is built, so one bad item refuses all
    // of it. It also picks the kind: a single real makes a float list, and an empty list becomes
    // an integer list.
    bool any_real = false;
    for (const QCborValue &e : list) {
        if (e.isDouble())
            any_real = true;
        else if (!e.isInteger() || !fits_int32(e.toInteger()))
            return std::nullopt;
    }
    if (any_real) {
        PacketValue::FloatList floats;
        floats.reserve(size_t(list.size()));
        // Integers in a mixed list are converted too, so [1, 2.5] gives 1.0 and 2.5. Above 2^24 a
        // float can no longer hold every integer exactly.
        for (const QCborValue &e : list)
            floats.push_back(float(e.isDouble() ? e.toDouble() : double(e.toInteger())));
        return PacketValue::floats(std::move(floats));
    }
    PacketValue::IntList ints;
    ints.reserve(size_t(list.size()));
    for (const QCborValue &e : list)
        ints.push_back(int32_t(e.toInteger()));
    return PacketValue::ints(std::move(ints));
}

bool is_true_valued(const QCborValue &value)
{
    if (value.isNull() || value.isUndefined() || value.isFalse() || value.isInvalid())
        return false;
    if (value.isInteger())
        return value.toInteger() != 0;
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (value.isArray())
        return !value.toArray().isEmpty();
    if (value.isString())
        return !value.toString().isEmpty();
    if (value.isByteArray())
        return !value.toByteArray().isEmpty();
    // True itself lands here, as do maps and tagged values, so data channel references and both
    // markers count as true.
    return true;
}

std::string describe(const QCborValue &value)
{
    // The tagged kinds are tried first, since they would otherwise end as "<value>". Only the name
    // of a channel is shown, not its token.
    if (auto ref = read_channel_reference(value))
        return "<data channel " + ref->name.toStdString() + ">";
    if (is_timeout_marker(value))
        return "<timed out>";
    if (is_link_busy_marker(value))
        return "<link busy>";
    if (value.isByteArray())
        return "b'" + value.toByteArray().toHex(' ').toStdString() + "'";
    if (value.isArray() || value.isMap())
        return QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isNull() || value.isUndefined())
        return "None";
    if (value.isBool())
        return value.toBool() ? "True" : "False";
    if (value.isString())
        return value.toString().toStdString();
    if (value.isInteger())
        return std::to_string(value.toInteger());
    if (value.isDouble())
        return QString::number(value.toDouble()).toStdString();
    return "<value>";
}

namespace {

// A major type with its argument in the shortest form.
void append_head(QByteArray &out, quint8 major, quint64 argument)
{
    // The top three bits hold the major type and the low five hold either a small argument or a
    // code for how many bytes follow. A list of 300 items has major 4, giving 0x80; 300 needs two
    // bytes, code 25, so the head is 99 01 2c.
    const char type = char(major << 5);
    if (argument < 24) {
        out.append(char(type | char(argument)));
        return;
    }
    int bytes = 8;
    char size = 27;
    if (argument <= 0xff) {
        bytes = 1;
        size = 24;
    } else if (argument <= 0xffff) {
        bytes = 2;
        size = 25;
    } else if (argument <= 0xffffffffULL) {
        bytes = 4;
        size = 26;
    }
    out.append(char(type | size));
    // Highest byte first, as CBOR requires.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((argument >> (8 * i)) & 0xff));
}

} // namespace

// Appends after whatever out already holds, so several values can be written one behind the other.
void append_cbor(QByteArray &out, const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Integer: {
        const qint64 v = value.toInteger();
        if (v >= 0)
            append_head(out, 0, quint64(v));
        else
            append_head(out, 1, ~quint64(v)); // -1 - v
        return;
    }
    case QCborValue::Double: {
        quint64 bits = 0;
        const double d = value.toDouble();
        // Copies the bit pattern unchanged. All eight bytes are written even for whole numbers, so
        // 1.0 arrives as a real and not as an integer.
        std::memcpy(&bits, &d, sizeof bits);
        out.append(char(0xfb));
        for (int i = 7; i >= 0; --i)
            out.append(char((bits >> (8 * i)) & 0xff));
        return;
    }
    case QCborValue::ByteArray: {
        const QByteArray bytes = value.toByteArray();
        append_head(out, 2, quint64(bytes.size()));
        out.append(bytes);
        return;
    }
    case QCborValue::String: {
        // The length in the head counts UTF-8 bytes, not characters, so the text is converted
        // before it is measured.
        const QByteArray text = value.toString().toUtf8();
        append_head(out, 3, quint64(text.size()));
        out.append(text);
        return;
    }
    case QCborValue::Array: {
        const QCborArray list = value.toArray();
        append_head(out, 4, quint64(list.size()));
        for (const QCborValue &item : list)
            append_cbor(out, item);
        return;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        // Counts key and value pairs, not single items.
        append_head(out, 5, quint64(map.size()));
        for (auto it = map.begin(); it != map.end(); ++it) {
            append_cbor(out, it.key());
            append_cbor(out, it.value());
        }
        return;
    }
    case QCborValue::Tag:
        // The tag's head is followed by exactly one value, which may itself be a list or another
        // tag.
        append_head(out, 6, quint64(value.tag()));
        append_cbor(out, value.taggedValue());
        return;
    case QCborValue::False:
        out.append(char(0xf4));
        return;
    case QCborValue::True:
        out.append(char(0xf5));
        return;
    case QCborValue::Null:
        out.append(char(0xf6));
        return;
    default:
        // Rare kinds (dates, URLs, other simple values): Qt's own encoder.
        out.append(value.toCbor());
        return;
    }
}

} // namespace instruction_values
