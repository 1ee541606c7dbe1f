/*
 * Makes register rows from typed cells and writes them to a workbook file. register_row turns a
 * pair of numbers, a prefix and a timestamp into six cells, a RegisterBook gathers such rows
 * beside its sheet names, headers and boards, and write() puts them out by position. The book's
 * fields are plain data with usable defaults, so a test changes what it needs before calling
 * write().
 */
#pragma once
// MAC register workbooks written with the station's own workbook writer, for the register's and
// the identity panel's tests and the register benchmark: the two sheets, the headers, rows of any
// cell kinds and the supported boards.
#include "xlsx/xlsx_writer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The kind decides which field write() reads, and the others are ignored. A default cell is Empty.
struct RegisterCell {
    enum Kind { Empty, Text, Number, Date, Time } kind = Empty;
    QString text;
    double number = 0.0;
    QDateTime when; // Date: date and time; Time: its time of day

    static RegisterCell text_of(QString t) { return {Text, std::move(t), 0.0, {}}; }
    static RegisterCell number_of(double n) { return {Number, {}, n, {}}; }
    static RegisterCell date_of(QDate d) { return {Date, {}, 0.0, QDateTime(d, QTime(0, 0))}; }
    // The day is only a placeholder, since write() takes nothing but the time of day from this
    // cell.
    static RegisterCell time_of(QTime t) { return {Time, {}, 0.0, QDateTime(QDate(1899, 12, 31), t)}; }
};
using RegisterRow = std::array<RegisterCell, 6>;

// Four prefix bytes, then e and f, as two-digit upper-case hex: e = 10 and f = 255 end the address
// in "0A-FF". Padding never shortens, so e and f must stay within 0 to 255; 256 would give "100".
inline QString register_mac(int e, int f, std::array<std::uint8_t, 4> prefix)
{
    QString out;
    for (auto b : prefix)
        out += QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('-');
    return out + QString::number(e, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('-') +
           QString::number(f, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// A well-formed row for the pair.
inline RegisterRow register_row(int e, int f, std::array<std::uint8_t, 4> prefix, const QString &model = QStringLiteral("RU2708"),
                                qint64 timestamp = 1'700'000'000)
{
    // Date and time follow the machine's time zone, while the last cell keeps the raw seconds. The
    // default timestamp is 22:13:20 UTC, so two hours ahead it becomes 00:13:20 on the next day.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(timestamp, Qt::LocalTime);
    return {RegisterCell::date_of(local.date()), RegisterCell::time_of(local.time()),
            RegisterCell::text_of(register_mac(e, f, prefix)), RegisterCell::text_of(model),
            RegisterCell::text_of(QStringLiteral("1.0.2")), RegisterCell::number_of(double(timestamp))};
}

struct RegisterBook {
    // Used by position: the first sheet takes headers and rows, the second the boards. At least
    // one name is needed once there are headers or rows.
    QStringList sheets{QStringLiteral("MAC ADDRESSES"), QStringLiteral("Supported Boards")};
    QStringList headers{QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("MAC Address"),
                        QStringLiteral("Model"), QStringLiteral("Electrical Rev"), QStringLiteral("Timestamp")};
    std::vector<RegisterRow> rows;
    QStringList boards{QStringLiteral("RU2708")};
    // A number where a board name goes (row 2 + index), when set.
    std::optional<int> numeric_board_at;

    void write(const QString &path) const
    {
        xlsx::NewWorkbook book(path);
        std::vector<lxw_worksheet *> sheet;
        for (const auto &name : sheets)
            sheet.push_back(book.add_sheet(name));
        lxw_format *date = workbook_add_format(book.get());
        // A sheet stores dates and times as plain numbers; the format is what marks them as such.
        format_set_num_format(date, "yyyy-mm-dd");
        lxw_format *time = workbook_add_format(book.get());
        format_set_num_format(time, "hh:mm:ss");
        // Library rows count from zero, so headers land on sheet row 2 and rows[0] on sheet row 3.
        for (int c = 0; c < headers.size(); ++c)
            worksheet_write_string(sheet[0], 1, lxw_col_t(c), headers[c].toUtf8().constData(), nullptr);
        for (size_t r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < 6; ++c) {
                const RegisterCell &cell = rows[r][size_t(c)];
                const auto row = lxw_row_t(2 + r);
                const auto col = lxw_col_t(c);
                switch (cell.kind) {
                case RegisterCell::Empty:
                    break;
                case RegisterCell::Text:
                    worksheet_write_string(sheet[0], row, col, cell.text.toUtf8().constData(), nullptr);
                    break;
                case RegisterCell::Number:
                    worksheet_write_number(sheet[0], row, col, cell.number, nullptr);
                    break;
                case RegisterCell::Date: {
                    lxw_datetime d{cell.when.date().year(), cell.when.date().month(), cell.when.date().day(), 0, 0, 0.0};
                    worksheet_write_datetime(sheet[0], row, col, &d, date);
                    break;
                }
                case RegisterCell::Time: {
                    const QTime t = cell.when.time();
                    // With a zero date the library stores only the fraction of a day, so 06:00:00
                    // becomes 0.25. Milliseconds are dropped.
                    lxw_datetime d{0, 0, 0, t.hour(), t.minute(), double(t.second())};
                    worksheet_write_datetime(sheet[0], row, col, &d, time);
                    break;
                }
                }
            }
        }
        if (sheet.size() > 1)
            for (int b = 0; b < boards.size(); ++b) {
                // An unset optional equals no index, so every board is then written as text.
                if (numeric_board_at == b)
                    worksheet_write_number(sheet[1], lxw_row_t(1 + b), 0, 2708, nullptr);
                else
                    worksheet_write_string(sheet[1], lxw_row_t(1 + b), 0, boards[b].toUtf8().constData(), nullptr);
            }
        book.save();
    }
};
