// Arbitrary bytes as a HEX file: every line is parsed in turn, then the whole image is checked.
// Any line may be refused; none may crash or read outside itself.
#include "HC_Core/update/bootloader/hex_parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    HexImage lines;
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype nl = bytes.indexOf('\n', from);
        const qsizetype to = nl < 0 ? bytes.size() : nl + 1;
        // Each line its own allocation, so a read past its end is caught.
        lines.append(QByteArray(bytes.constData() + from, to - from));
        from = to;
    }
    HEX_Parse parser;
    for (const QByteArray &line : lines) {
        try {
            const HexRecord r = parser.parse_line(line);
            // A record never holds more than the line could carry.
            if (r.data.size() * 2 + 13 > line.size())
                __builtin_trap();
        } catch (const HEXParseException &) {
            if (parser.state != PARSE_STATE::ERROR)
                __builtin_trap();
        }
    }
    try {
        const HexRange range = check_hex(lines);
        if (range.size == 0 || range.end - range.start != range.size)
            __builtin_trap();
    } catch (const HEXParseException &) {
    }
    return 0;
}
