#pragma once
// What goes over the pipe between the station and a firmware writer process: the writer's inputs
// once, then its messages back (progress, success, failure). Each is one CBOR value behind a
// four-byte big-endian length, so neither side depends on how the pipe splits its bytes and
// nothing of the image or the port has to pass through a command line.
#include "HC_Core/update/bootloader/hex_parse.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The port a writer opens itself.
struct WriterSerialPort {
    QString port;
    int baudrate = 115200;
    int byte_size = 8;
    QString parity = QStringLiteral("N"); // "N", "E", "O", "M" or "S"
    double stop_bits = 1;
    bool operator==(const WriterSerialPort &) const = default;
};
struct WriterUdpPort {
    QString ip;
    int port = 0;
    bool operator==(const WriterUdpPort &) const = default;
};

struct WriterInput {
    std::variant<WriterSerialPort, WriterUdpPort> link;
    HexImage lines;
    double retry_timeout = 0.0;
};

// The writer's three kinds of message.
struct WriterProgress {
    double percent = 0.0;
};
struct WriterSuccess {
    QString text;
};
struct WriterFailure {
    QString error;
};
using WriterMessage = std::variant<WriterProgress, WriterSuccess, WriterFailure>;

inline const QString WRITE_SUCCESS_TEXT = QStringLiteral("Write firmware successful with ACK return");

// Frames: length, then the CBOR value.
QByteArray encode_writer_input(const WriterInput &input);
QByteArray encode_writer_message(const WriterMessage &message);

// A frame longer than this is refused: no image comes near it.
inline constexpr qsizetype MAX_WRITER_FRAME = 64 * 1024 * 1024;

// Takes one whole frame's value from the front of `buffer`, if one has arrived. A length past
// MAX_WRITER_FRAME throws std::runtime_error: the stream cannot be trusted after it.
std::optional<QByteArray> take_writer_frame(QByteArray &buffer);
std::optional<WriterInput> decode_writer_input(const QByteArray &frame);
std::optional<WriterMessage> decode_writer_message(const QByteArray &frame);
