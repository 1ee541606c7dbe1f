#pragma once
// One worksheet as read from a workbook: its cells that hold a value, addressed by 1-based row
// and column (A = 1). Cells that exist only for their style, or that are absent, read as empty.
#include <QDateTime>
#include <QString>
#include <QTime>

#include <compare>
#include <map>
#include <optional>

namespace xlsx {

// The last cell a workbook can hold: XFD1048576.
inline constexpr int kMaxRows = 1'048'576;
inline constexpr int kMaxColumns = 16'384;

enum class CellType {
    Empty,
    Number,   // number
    Text,     // text (shared, inline, or a formula's text result)
    Boolean,  // number is 0 or 1
    Error,    // text is the error as shown, "#DIV/0!"
    DateTime, // a number styled as a date or time: date_time holds it, number the serial
};

struct Cell {
    CellType type = CellType::Empty;
    double number = 0.0;
    QString text;
    // Wall-clock date and time as written (no zone: kept in UTC so nothing shifts it).
    QDateTime date_time;

    bool has_value() const { return type != CellType::Empty; }
    bool is_number() const { return type == CellType::Number; }
    // A date-time whose serial has no whole days: a time of day on its own.
    bool is_time_of_day() const { return type == CellType::DateTime && number >= 0.0 && number < 1.0; }
    QTime time_of_day() const { return date_time.time(); }
};

struct CellRef {
    int row = 0;
    int column = 0;
    auto operator<=>(const CellRef &) const = default;
};

// "A1" -> {1, 1}; "XFD1048576" is the last. Nothing for anything else.
std::optional<CellRef> parse_cell_ref(QStringView text);
// {1, 1} -> "A1".
QString cell_ref_name(CellRef ref);
// 1 -> "A", 28 -> "AB".
QString column_name(int column);

class Sheet {
public:
    Sheet() = default;
    explicit Sheet(QString name) : name_(std::move(name)) {}

    const QString &name() const { return name_; }
    // The cell at row, column (1-based); an empty cell where nothing is held.
    const Cell &cell(int row, int column) const;
    // The last row and column that hold a value (0 for a sheet without values).
    int max_row() const { return max_row_; }
    int max_column() const { return max_column_; }
    // Every cell holding a value, row by row, left to right.
    const std::map<CellRef, Cell> &cells() const { return cells_; }
    std::size_t cell_count() const { return cells_.size(); }

    // Stores a cell holding a value (a later cell at the same place replaces it); an empty cell
    // is not stored.
    void set(CellRef ref, Cell cell);

private:
    QString name_;
    std::map<CellRef, Cell> cells_;
    int max_row_ = 0;
    int max_column_ = 0;
};

} // namespace xlsx
