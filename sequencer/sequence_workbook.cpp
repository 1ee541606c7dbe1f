/*
 * Reads a sequence workbook into plain vectors and checks every cell on the way. parse_sequence
 * opens the sheet, derives the number of devices from its width and goes through the rows,
 * stopping at the first bad cell, so a partly read sequence is never returned. Cells pass through
 * small converters that accept numbers and numbers typed as text alike. In a valid result each
 * device has exactly one kind and one value per step, which lets playback index them all with one
 * step number.
 */
#include "sequencer/sequence_workbook.h"

#include "HC_Core/enums/packets.h"
#include "xlsx/xlsx_reader.h"

#include <QFileInfo>

#include <cmath>

namespace sequencer {
namespace {

struct KindNames {
    PacketID id;
    std::initializer_list<const char *> names;
};

// Names must be lower case, because kind_from_text lowers the cell's text before comparing. The
// numeric forms cover ids typed as hexadecimal text, as number cells and as plain text.
const KindNames kKinds[] = {
    {PacketID::POSITION, {"pos", "position", "packetid.position", "0x03", "3.0", "3"}},
    {PacketID::VELOCITY, {"vel", "velocity", "packetid.velocity", "0x02", "2.0", "2"}},
    {PacketID::OPENLOOP, {"openloop", "packetid.openloop", "0x04", "4.0", "4"}},
    {PacketID::POSITION_VELOCITY_DEMAND, {"pos-vel", "packetid.position_velocity_demand", "0x0c", "12.0", "12"}},
};

// A number cell as its text reads: whole numbers with ".0" ("3.0"), others as they are.
QString cell_text(const xlsx::Cell &cell)
{
    switch (cell.type) {
    case xlsx::CellType::Number:
        // A number cell holding 3 becomes "3.0", which the table lists for POSITION. The bound
        // keeps the plain notation to whole numbers a double holds exactly.
        if (std::floor(cell.number) == cell.number && std::abs(cell.number) < 1e15)
            return QString::number(cell.number, 'f', 1);
        return QString::number(cell.number, 'g', 17);
    case xlsx::CellType::Text:
        return cell.text;
    default:
        return {};
    }
}

// A finite decimal from a number cell or a number written as text.
std::optional<double> decimal(const xlsx::Cell &cell)
{
    double value = 0.0;
    if (cell.type == xlsx::CellType::Number) {
        value = cell.number;
    } else if (cell.type == xlsx::CellType::Text) {
        bool ok = false;
        value = cell.text.trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Text such as "inf" or "nan" converts without an error, so it is refused here.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> integer(const xlsx::Cell &cell)
{
    const auto value = decimal(cell);
    // The bound of 1e9 lies within the range of int, so the cast below cannot overflow. 4.0 is
    // taken, 4.5 is not.
    if (!value || std::floor(*value) != *value || std::abs(*value) > 1e9)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

int kind_from_text(const QString &text)
{
    const QString key = text.trimmed().toLower();
    for (const auto &kind : kKinds)
        for (const char *name : kind.names)
            if (key == QLatin1String(name))
                return static_cast<int>(kind.id);
    return INVALID_KIND;
}

ParseResult parse_sequence(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const auto fail = [&](const QString &why) { return ParseResult{std::nullopt, name + QStringLiteral(": ") + why}; };
    // A folder fails this test too, before the reader is tried.
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("Sequencer file could not be opened!"));
    xlsx::Sheet sheet;
    try {
        const auto book = xlsx::Workbook::open(path);
        if (!book.has_sheet(SEQUENCE_SHEET))
            return fail(QStringLiteral("no sheet named \"%1\"").arg(SEQUENCE_SHEET));
        sheet = book.sheet(SEQUENCE_SHEET);
    } catch (const xlsx::Error &e) {
        return ParseResult{std::nullopt, QString::fromStdString(e.what())};
    }

    const int rows = sheet.max_row();
    if (rows <= HEADER_ROWS)
        return fail(QStringLiteral("File is missing header!"));
    if (rows == HEADER_ROWS + 1)
        return fail(QStringLiteral("No data found in file!"));

    Sequence sequence;
    // Two columns belong to the steps and each device takes two: 16 columns give (16 - 2) / 2 = 7
    // devices. A single column left over is ignored.
    const int device_count = std::max(0, (sheet.max_column() - 2) / 2);
    sequence.devices.resize(static_cast<std::size_t>(device_count));
    for (int row = HEADER_ROWS + 1; row <= rows; ++row) {
        const auto in_row = QStringLiteral(" (row %1)").arg(row);
        // Only has to be a whole number; gaps, repeats and order are not checked, since rows are
        // taken from top to bottom.
        const auto step = integer(sheet.cell(row, 1));
        if (!step)
            return fail(QStringLiteral("Incorrect data in column: Steps") + in_row);
        sequence.steps.push_back(*step);
        // A step that does not wait would spin: only positive durations are steps.
        const auto duration = decimal(sheet.cell(row, 2));
        if (!duration || *duration <= 0.0)
            return fail(QStringLiteral("Incorrect data in column: Duration [s]") + in_row);
        sequence.durations.push_back(*duration);
        for (int d = 0; d < device_count; ++d) {
            // Cells count from 1 here: device 1 uses columns 3 and 4, device 2 columns 5 and 6. An
            // empty cell names no kind, so every device needs an entry in every row.
            const int kind = kind_from_text(cell_text(sheet.cell(row, 3 + 2 * d)));
            if (kind == INVALID_KIND)
                return fail(QStringLiteral("in get_data() -> Value Error: Incorrect data in column Packet ID (device %1)")
                                .arg(d + 1) +
                            in_row);
            const auto value = decimal(sheet.cell(row, 4 + 2 * d));
            if (!value)
                return fail(QStringLiteral("Value Error: Incorrect data in column: Value (device %1)").arg(d + 1) + in_row);
            sequence.devices[static_cast<std::size_t>(d)].kinds.push_back(kind);
            sequence.devices[static_cast<std::size_t>(d)].values.push_back(*value);
        }
    }
    return ParseResult{std::move(sequence), {}};
}

} // namespace sequencer
