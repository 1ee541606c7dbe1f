#include "xlsx/xlsx_sheet.h"

namespace xlsx {

std::optional<CellRef> parse_cell_ref(QStringView text)
{
    qsizetype i = 0;
    int column = 0;
    while (i < text.size() && i < 4) {
        const QChar c = text[i].toUpper();
        if (c < u'A' || c > u'Z')
            break;
        column = column * 26 + (c.unicode() - u'A' + 1);
        ++i;
    }
    if (i == 0 || i > 3 || column > kMaxColumns)
        return std::nullopt;
    const qsizetype digits_from = i;
    std::int64_t row = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - digits_from < 8) {
        row = row * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    if (i == digits_from || i != text.size() || text[digits_from] == u'0' || row > kMaxRows)
        return std::nullopt;
    return CellRef{static_cast<int>(row), column};
}

QString column_name(int column)
{
    QString name;
    while (column > 0) {
        const int rest = (column - 1) % 26;
        name.prepend(QChar(u'A' + rest));
        column = (column - 1) / 26;
    }
    return name;
}

QString cell_ref_name(CellRef ref)
{
    return column_name(ref.column) + QString::number(ref.row);
}

const Cell &Sheet::cell(int row, int column) const
{
    static const Cell empty;
    const auto it = cells_.find(CellRef{row, column});
    return it == cells_.end() ? empty : it->second;
}

void Sheet::set(CellRef ref, Cell cell)
{
    if (!cell.has_value())
        return;
    cells_.insert_or_assign(ref, std::move(cell));
    max_row_ = std::max(max_row_, ref.row);
    max_column_ = std::max(max_column_, ref.column);
}

} // namespace xlsx
