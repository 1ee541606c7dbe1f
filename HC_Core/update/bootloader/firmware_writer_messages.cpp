/*
 * Packs a writer's inputs and messages into length-prefixed CBOR frames and unpacks them again.
 * The sending side builds a map whose keys say what it holds, and framed puts the length in front.
 * The receiving side appends arriving bytes to one buffer, calls take_writer_frame until a frame
 * comes out, and passes that frame, now without its length, to the decoder for its direction.
 * Content that does not fit gives nullopt, whereas an oversized length throws. The caller's buffer
 * is the only state between calls.
 */
#include "HC_Core/update/bootloader/firmware_writer_messages.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QtEndian>

#include <stdexcept>

namespace {

// The length counts the CBOR body alone, not its own four bytes: a 10-byte body starts with 00 00
// 00 0A and makes 14 bytes in all. take_writer_frame counts the same way.
QByteArray framed(const QCborValue &value)
{
    const QByteArray body = value.toCbor();
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

std::optional<QCborMap> map_of(const QByteArray &frame)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(frame, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    return value.toMap();
}

} // namespace

QByteArray encode_writer_input(const WriterInput &input)
{
    QCborMap map;
    // The key written here, "serial" or "udp", is how the decoder learns which kind of link to
    // rebuild.
    if (const auto *serial = std::get_if<WriterSerialPort>(&input.link)) {
        map[QStringLiteral("serial")] = QCborMap{{QStringLiteral("port"), serial->port},
                                                 {QStringLiteral("baudrate"), serial->baudrate},
                                                 {QStringLiteral("byte_size"), serial->byte_size},
                                                 {QStringLiteral("parity"), serial->parity},
                                                 {QStringLiteral("stop_bits"), serial->stop_bits}};
    } else {
        const auto &udp = std::get<WriterUdpPort>(input.link);
        map[QStringLiteral("udp")] = QCborMap{{QStringLiteral("ip"), udp.ip}, {QStringLiteral("port"), udp.port}};
    }
    QCborArray lines;
    for (const QByteArray &line : input.lines)
        lines.append(line);
    map[QStringLiteral("lines")] = lines;
    map[QStringLiteral("retry_timeout")] = input.retry_timeout;
    return framed(map);
}

QByteArray encode_writer_message(const WriterMessage &message)
{
    QCborMap map;
    if (const auto *p = std::get_if<WriterProgress>(&message))
        map[QStringLiteral("progress")] = p->percent;
    else if (const auto *s = std::get_if<WriterSuccess>(&message))
        map[QStringLiteral("success")] = s->text;
    else
        map[QStringLiteral("failure")] = std::get<WriterFailure>(message).error;
    return framed(map);
}

std::optional<QByteArray> take_writer_frame(QByteArray &buffer)
{
    if (buffer.size() < 4)
        return std::nullopt;
    const auto size = qsizetype(qFromBigEndian<quint32>(buffer.constData()));
    // Checked before the completeness test below, so a wrong length fails at once instead of
    // leaving the caller to collect bytes for it.
    if (size > MAX_WRITER_FRAME)
        throw std::runtime_error("firmware writer pipe: frame of " + std::to_string(size) + " bytes refused");
    // An incomplete frame leaves the buffer untouched, so the caller can append and ask again:
    // with a length of 10, 13 bytes are too few and 14 are enough.
    if (buffer.size() < 4 + size)
        return std::nullopt;
    QByteArray frame = buffer.mid(4, size);
    buffer.remove(0, 4 + size);
    return frame;
}

std::optional<WriterInput> decode_writer_input(const QByteArray &frame)
{
    const auto map = map_of(frame);
    if (!map)
        return std::nullopt;
    WriterInput input;
    if (const QCborValue serial = map->value(QStringLiteral("serial")); serial.isMap()) {
        const QCborMap s = serial.toMap();
        WriterSerialPort port;
        port.port = s.value(QStringLiteral("port")).toString();
        // A missing key falls back to the default given here; only the port name has none and is
        // refused when empty.
        port.baudrate = int(s.value(QStringLiteral("baudrate")).toInteger(115200));
        port.byte_size = int(s.value(QStringLiteral("byte_size")).toInteger(8));
        port.parity = s.value(QStringLiteral("parity")).toString(QStringLiteral("N"));
        port.stop_bits = s.value(QStringLiteral("stop_bits")).toDouble(1);
        if (port.port.isEmpty())
            return std::nullopt;
        input.link = port;
    } else if (const QCborValue udp = map->value(QStringLiteral("udp")); udp.isMap()) {
        const QCborMap u = udp.toMap();
        WriterUdpPort port{u.value(QStringLiteral("ip")).toString(), int(u.value(QStringLiteral("port")).toInteger())};
        // A missing port number reads as 0, so this range check refuses it too.
        if (port.ip.isEmpty() || port.port <= 0 || port.port > 65535)
            return std::nullopt;
        input.link = port;
    } else {
        return std::nullopt;
    }
    const QCborValue lines = map->value(QStringLiteral("lines"));
    if (!lines.isArray())
        return std::nullopt;
    for (const QCborValue &line : lines.toArray()) {
        // One entry of another type refuses the whole input; skipping it would leave a gap in the
        // image.
        if (!line.isByteArray())
            return std::nullopt;
        input.lines.append(line.toByteArray());
    }
    input.retry_timeout = map->value(QStringLiteral("retry_timeout")).toDouble(0.0);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with negative times.
    if (!(input.retry_timeout >= 0.0))
        return std::nullopt;
    return input;
}

std::optional<WriterMessage> decode_writer_message(const QByteArray &frame)
{
    const auto map = map_of(frame);
    if (!map)
        return std::nullopt;
    if (const QCborValue v = map->value(QStringLiteral("progress")); v.isDouble() || v.isInteger())
        return WriterProgress{v.toDouble()};
    if (const QCborValue v = map->value(QStringLiteral("success")); v.isString())
        return WriterSuccess{v.toString()};
    if (const QCborValue v = map->value(QStringLiteral("failure")); v.isString())
        return WriterFailure{v.toString()};
    return std::nullopt;
}
