#pragma once
// Edits of a workbook's own XML for writers that copy a package with a few parts changed (see
// openpylx_extras::save_set_read_only): one sheet row set to new cells, and the cell styles that
// show numbers as dates or times, added when the workbook lacks them. Everything else of the
// part is kept as it was, character for character.
#include "xlsx/xlsx_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace xlsx {

struct RowCell {
    int column = 1;     // 1-based
    bool text = false;  // an inline string; otherwise a number
    double number = 0.0;
    QString string;
    int style = 0;      // index into the cell styles (0: the default)
};

// The sheet part's XML with row `row` holding `cells` (sorted by column, as they go in); cells
// of other columns that the row held stay after them. Rows keep their order; the sheet's
// dimension grows to take the row. Error (naming `file` and `part`) when the part is not a sheet.
QByteArray set_sheet_row(const QByteArray &sheet_xml, int row, const std::vector<RowCell> &cells, const QString &file,
                         const QString &part);

// The styles part's XML with a cell style for each number format id asked for (14 a date, 21 a
// time of day, ...), and their indexes in the same order: an existing style with that format is
// used, a missing one is appended.
struct CellStyles {
    QByteArray xml;
    std::vector<int> indexes;
};
CellStyles ensure_number_format_styles(const QByteArray &styles_xml, const std::vector<int> &format_ids,
                                       const QString &file, const QString &part);

// A wall-clock date and time as the serial number a workbook stores (days since 1899-12-30, or
// since 1904-01-01 for 1904 workbooks); a time of day alone is its fraction of a day.
double serial_from_date_time(const QDateTime &wall_clock, bool date1904 = false);
double serial_from_time(const QTime &time);

} // namespace xlsx
