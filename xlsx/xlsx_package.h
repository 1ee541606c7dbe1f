#pragma once
// An xlsx package opened for reading: the zip archive an operator picked, read one part at a
// time. Every part is inflated into memory under a size limit that is checked while inflating
// (the sizes a zip header declares are never trusted), so a small file cannot grow into gigabytes.
#include "xlsx/xlsx_error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QuaZip;

namespace xlsx {

// Bounds on what one workbook may cost. Tests shrink them to reach them cheaply.
struct Limits {
    // Inflated bytes of any one part (workbook, styles, shared strings, one sheet).
    std::int64_t max_part_bytes = 64 * 1024 * 1024;
    // Cells holding a value in one sheet.
    std::int64_t max_cells = 1'000'000;
    // Entries of the shared-string table.
    std::int64_t max_shared_strings = 1'000'000;
};

class Package {
public:
    // Opens the archive. Not a zip (an old binary .xls included) or unreadable: Error.
    Package(const QString &path, const Limits &limits);
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    const QString &path() const { return path_; }
    const Limits &limits() const { return limits_; }

    // Part names are matched without regard to case, as packages name them.
    bool has_part(const QString &name) const;
    // The inflated bytes of a part. Missing, corrupt or past the size limit: Error naming it.
    QByteArray read_part(const QString &name) const;

    // An Error about this file and `part`.
    [[noreturn]] void fail(const QString &part, const QString &reason) const;

private:
    QString path_;
    Limits limits_;
    std::unique_ptr<QuaZip> zip_;
};

// A part name a relationship points at, resolved against the part that holds the relationship
// ("xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; a leading "/" is
// from the package root). Nothing when the target climbs out of the package.
std::optional<QString> resolve_part_name(const QString &source_part, const QString &target);

} // namespace xlsx
