// Drives every workbook part parser with arbitrary bytes: the first byte picks the parser.
// A parser may refuse the input (xlsx::Error); it must never crash, hang or read out of bounds.
#include "xlsx/openpylx_extras.h"
#include "xlsx/xlsx_parts.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray xml(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    xlsx::Limits limits;
    limits.max_cells = 4096;
    limits.max_shared_strings = 4096;
    const xlsx::parts::Context context{QStringLiteral("fuzz.xlsx"), QStringLiteral("part.xml"), limits};
    static const std::vector<QString> shared{QStringLiteral("a"), QStringLiteral("b")};
    static const std::vector<bool> dates{false, true};
    try {
        switch (data[0] % 6) {
        case 0: xlsx::parts::parse_relationships(xml, context); break;
        case 1: xlsx::parts::parse_workbook(xml, context); break;
        case 2: xlsx::parts::parse_shared_strings(xml, context); break;
        case 3: xlsx::parts::parse_date_styles(xml, context); break;
        case 4: xlsx::parts::parse_sheet(QStringLiteral("S"), xml, {&shared, &dates, (data[0] & 0x80) != 0}, context); break;
        default: openpylx_extras::mark_read_only_recommended(xml, context.file, context.part); break;
        }
    } catch (const xlsx::Error &) {
    }
    return 0;
}
