/*
 * Decodes Intel HEX lines into records and works out the flash range an image covers. Each line
 * passes its shape, digit, length, type and checksum checks before any address field of the parser
 * or the caller's record changes; a failed check sets the state to ERROR and throws. Address
 * records only move the base that later data records are added to, so lines must be fed in file
 * order to one parser. check_hex does this with its own parser and keeps the lowest start and
 * highest end.
 */
#include "HC_Core/update/bootloader/hex_parse.h"

#include "HC_Core/update/bootloader/flash_map.h"

#include <array>

namespace {

// One entry for each value of a byte, so a character cast to std::uint8_t cannot index outside it.
// The element type is signed because -1 marks characters that are not hexadecimal.
constexpr std::array<std::int8_t, 256> make_hex_table()
{
    std::array<std::int8_t, 256> t{};
    // Zero is the value of the digit '0', so entries left at their initial zero would pass as
    // valid digits.
    for (auto &v : t)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = std::int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = std::int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = std::int8_t(c - 'a' + 10);
    return t;
}
constexpr auto HEX = make_hex_table();

// A character as the operator can read it in an error text.
QString shown(char c)
{
    switch (c) {
    case '\r': return QStringLiteral("'\\r'");
    case '\n': return QStringLiteral("'\\n'");
    default: break;
    }
    const auto u = std::uint8_t(c);
    if (u < 0x20 || u >= 0x7F)
        return QStringLiteral("'\\x%1'").arg(u, 2, 16, QLatin1Char('0'));
    return QStringLiteral("'%1'").arg(QLatin1Char(c));
}

[[noreturn]] void fail(QByteArrayView line, const QString &detail)
{
    // The quoted line keeps its own CR LF, which is why the record type and checksum details need
    // no line break in front.
    throw HEXParseException(QStringLiteral("Error parse HEX line:\n") + QString::fromUtf8(line) + detail);
}

// Byte at hex position i (two characters); the characters are known to be hexadecimal.
inline std::uint8_t byte_at(const char *p, qsizetype i)
{
    // The characters 'F' and '2' give 15 << 4 | 2 = 0xF2. A -1 from the table would blend into the
    // result unnoticed, so the digit check has to come first.
    return std::uint8_t((HEX[std::uint8_t(p[i])] << 4) | HEX[std::uint8_t(p[i + 1])]);
}

QString hex2(std::uint8_t v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }
QString hex8(std::uint64_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace

HEXParseException::HEXParseException(const QString &message) : std::runtime_error(message.toStdString()) {}

HexRecord HEX_Parse::parse_line(QByteArrayView line)
{
    HexRecord out;
    parse_line(line, out);
    return out;
}

void HEX_Parse::parse_line(QByteArrayView line, HexRecord &out)
{
    const qsizetype n = line.size();
    // 13 is the shortest record: ':', 8 header digits, 2 checksum digits, CR and LF. Passing this
    // also makes the fixed positions read below, p[1] to p[8] and p[n - 2], lie inside the line.
    if (n < 13) {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\nLine size is %1").arg(n));
    }
    const char *p = line.data();
    if (p[0] != ':') {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\n%1 != ':'").arg(shown(p[0])));
    }
    if (p[n - 1] != '\n') {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\n%1 != '\\n'").arg(shown(p[n - 1])));
    }
    if (p[n - 2] != '\r') {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\n%1 != '\\r'").arg(shown(p[n - 2])));
    }
    // Everything between ':' and CR LF must be hexadecimal; checked before any field is used.
    const qsizetype body_end = n - 2;
    for (qsizetype i = 1; i < body_end; ++i) {
        if (HEX[std::uint8_t(p[i])] < 0) {
            state = PARSE_STATE::ERROR;
            fail(line, QStringLiteral("\nNot a hexadecimal character: %1 at %2").arg(shown(p[i])).arg(i));
        }
    }
    const int count = byte_at(p, 1);
    // Header (9 characters from ':'), the data, the checksum: the line must hold exactly that.
    const qsizetype needed = 9 + 2 * qsizetype(count) + 2;
    // With count 4, needed is 9 + 8 + 2 = 19, which fits a line of 21 characters with its CR LF.
    // Equality also means the digits pair up evenly, so the loops below can step by two and stay
    // in the line.
    if (needed != body_end) {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\nByte count %1 does not fit the line of %2 characters").arg(count).arg(n));
    }
    const std::uint16_t offset = std::uint16_t((byte_at(p, 3) << 8) | byte_at(p, 5));
    const char t0 = p[7];
    const char t1 = p[8];
    const bool known = t0 == '0' && (t1 == '0' || t1 == '1' || t1 == '2' || t1 == '4' || t1 == '5');
    if (!known) {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("  Record type: %1%2").arg(QLatin1Char(t0)).arg(QLatin1Char(t1)));
    }
    // Address records carry a fixed number of bytes; anything else would be read from the wrong place.
    const int fixed = t1 == '2' || t1 == '4' ? 2 : t1 == '5' ? 4 : -1;
    if (fixed >= 0 && count != fixed) {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("\nRecord type 0%1 needs %2 bytes, not %3").arg(QLatin1Char(t1)).arg(fixed).arg(count));
    }
    // Adds count, address, type and data, stopping before the stored checksum, which is the two's
    // complement of the sum's low byte. For :0400000001020304F2 the sum is 0x0E and 0x100 - 0x0E =
    // 0xF2; a low byte of 0 gives 0x100, which the cast turns into 0.
    std::uint32_t sum = 0;
    for (qsizetype i = 1; i < body_end - 2; i += 2)
        sum += byte_at(p, i);
    const std::uint8_t computed = std::uint8_t(0x100 - (sum & 0xFF));
    const std::uint8_t stored = byte_at(p, body_end - 2);
    if (computed != stored) {
        state = PARSE_STATE::ERROR;
        fail(line, QStringLiteral("Checksum: %1 != %2").arg(hex2(stored), hex2(computed)));
    }

    // The record may be reused, so bytes of an earlier data record must go; only a data record
    // fills it again.
    out.data.resize(0);
    switch (t1) {
    case '0': {
        out.data.resize(count);
        char *d = out.data.data();
        for (int k = 0; k < count; ++k)
            d[k] = char(byte_at(p, 9 + 2 * k));
        // A nonzero segment takes precedence over the linear base. Linear 0x0802 with offset 0
        // gives 0x08020000; segment 0x1000 with offset 0x0010 gives 0x10000 + 0x10 = 0x10010.
        last_data_address = extended_segment_address == 0
                                ? (std::uint32_t(extended_linear_address) << 16) + offset
                                : (std::uint32_t(extended_segment_address) << 4) + offset;
        state = PARSE_STATE::DATA;
        break;
    }
    case '1':
        state = PARSE_STATE::END_OF_FILE;
        break;
    case '2':
        extended_segment_address = std::uint16_t((byte_at(p, 9) << 8) | byte_at(p, 11));
        state = PARSE_STATE::EXTENDED_SEGMENT_ADDRESS;
        break;
    case '4':
        extended_linear_address = std::uint16_t((byte_at(p, 9) << 8) | byte_at(p, 11));
        // Without this reset an earlier nonzero segment would still win at the next data record
        // and the new linear base would be ignored.
        extended_segment_address = 0;
        state = PARSE_STATE::EXTENDED_LINEAR_ADDRESS;
        break;
    case '5':
        start_linear_address = (std::uint32_t(byte_at(p, 9)) << 24) | (std::uint32_t(byte_at(p, 11)) << 16) |
                               (std::uint32_t(byte_at(p, 13)) << 8) | byte_at(p, 15);
        state = PARSE_STATE::START_LINEAR_ADDRESS;
        break;
    }
    out.state = state;
    out.address = last_data_address;
}

HexRange check_hex(const HexImage &lines)
{
    HEX_Parse parser;
    HexRecord record;
    // Opposite extremes, so the first data record replaces both. An end still at 0 afterwards
    // means no data was seen, since a record with at least one byte ends at 1 or higher.
    std::uint64_t start = UINT64_MAX;
    std::uint64_t end = 0;
    for (const QByteArray &line : lines) {
        parser.parse_line(line, record);
        if (record.state != PARSE_STATE::DATA || record.data.isEmpty())
            continue;
        start = std::min<std::uint64_t>(start, record.address);
        // Summed in 64 bits: one byte at 0xFFFFFFFF would otherwise wrap to an end of 0 and look
        // like an image without data.
        end = std::max<std::uint64_t>(end, std::uint64_t(record.address) + std::uint64_t(record.data.size()));
    }
    if (end == 0)
        throw HEXParseException(QStringLiteral("The image holds no data."));
    // Tested on the 64-bit values, before they are narrowed to 32 bits for the result.
    if (start < FLASH_START || end > FLASH_END)
        throw HEXParseException(QStringLiteral("The image from 0x%1 to 0x%2 lies outside the flash (0x%3 to 0x%4).")
                                    .arg(hex8(start), hex8(end), hex8(FLASH_START), hex8(FLASH_END)));
    return {std::uint32_t(start), std::uint32_t(end), std::uint32_t(end - start)};
}
