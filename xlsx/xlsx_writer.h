#pragma once
// A new workbook written with libxlsxwriter. The file appears only when save() succeeds: it is
// written under a temporary name beside the target and renamed over it, so a failed write never
// leaves half a workbook where the old one was. A workbook dropped without save() writes nothing.
#include "xlsx/xlsx_error.h"

#include <xlsxwriter.h>

#include <QString>

namespace xlsx {

class NewWorkbook {
public:
    // Error when the workbook cannot be started.
    explicit NewWorkbook(const QString &path);
    ~NewWorkbook();
    NewWorkbook(const NewWorkbook &) = delete;
    NewWorkbook &operator=(const NewWorkbook &) = delete;

    const QString &path() const { return path_; }
    lxw_workbook *get() const { return book_; }
    // A new sheet; Error when the name is refused (too long, taken, bad characters).
    lxw_worksheet *add_sheet(const QString &name);
    std::size_t sheet_count() const;
    // Writes the file and ends the workbook (no further change is possible). Error when writing
    // fails; the old file at path() is then untouched.
    void save();

private:
    QString path_;
    QString temp_path_;
    lxw_workbook *book_ = nullptr;
};

// A hidden temporary name in the folder of `target`, for writing a file before it replaces target.
QString temp_path_beside(const QString &target);
// Renames `temp` over `target` (atomic on one file system). Error naming target on failure; the
// temporary file is removed then.
void replace_with(const QString &temp, const QString &target);

// Throws Error(path, part, the library's message) for anything but LXW_NO_ERROR.
void check(lxw_error result, const QString &path, const QString &what);

} // namespace xlsx
