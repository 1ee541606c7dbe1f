#pragma once
// Intel HEX images, one line at a time. Every firmware path (address range check, writer, verify)
// reads images through this one parser, with a fresh parser per pass over an image because the
// extended address records carry over from line to line.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string_view>

// An image in memory: the file's raw lines, each with its CR LF kept.
using HexImage = QList<QByteArray>;

enum class PARSE_STATE {
    READY = 0,
    DATA = 1,
    END_OF_FILE = 2,
    EXTENDED_SEGMENT_ADDRESS = 3,
    EXTENDED_LINEAR_ADDRESS = 4,
    START_LINEAR_ADDRESS = 5,
    ERROR = 6,
};

struct RECORD_TYPE {
    static constexpr std::string_view DATA{"00"};
    static constexpr std::string_view END_OF_FILE{"01"};
    static constexpr std::string_view EXTENDED_SEGMENT_ADDRESS{"02"};
    static constexpr std::string_view EXTENDED_LINEAR_ADDRESS{"04"};
    static constexpr std::string_view START_LINEAR_ADDRESS{"05"};
};

// A malformed or corrupt line. An ordinary error: it is not one of the bootloader's.
class HEXParseException : public std::runtime_error {
public:
    explicit HEXParseException(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

struct HexRecord {
    PARSE_STATE state = PARSE_STATE::READY;
    // A data record's first byte; for other records the last data record's address.
    std::uint32_t address = 0;
    QByteArray data; // empty for every record but data
};

class HEX_Parse {
public:
    // Throws HEXParseException; nothing is read outside the line.
    HexRecord parse_line(QByteArrayView line);
    // The same, into a record whose buffer is reused from line to line.
    void parse_line(QByteArrayView line, HexRecord &out);

    std::uint16_t extended_linear_address = 0;
    std::uint16_t extended_segment_address = 0;
    std::uint32_t start_linear_address = 0; // recorded only
    std::uint32_t last_data_address = 0;
    PARSE_STATE state = PARSE_STATE::READY;
};

struct HexRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // one past the last byte
    std::uint32_t size = 0;
    friend bool operator==(const HexRange &, const HexRange &) = default;
};

// The lowest start and highest end over all data records, whatever their order, so that every
// sector a record will be written into is erased first (flash only clears bits). An image
// without data, or reaching outside the flash sectors, is refused: it cannot be erased or
// written as a whole.
HexRange check_hex(const HexImage &lines);
