#pragma once
// Reads xlsx workbooks: the sheet names in order, and any sheet's cells by name. This is the one
// workbook reader of the station; every panel that reads a workbook goes through it.
//
// Workbooks come from outside (an operator picks them), so reading is bounded: each part is
// inflated under a size limit checked while inflating, a sheet holds at most so many cells, a
// document type declaration is refused, and every problem is an Error naming the file and the
// part ("xl/worksheets/sheet1.xml: cell B3: 'x' is not a number").
#include "xlsx/xlsx_error.h"
#include "xlsx/xlsx_package.h"
#include "xlsx/xlsx_sheet.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace xlsx {

class Workbook {
public:
    // Opens the workbook at `path`: its workbook part, sheet list, shared strings and styles.
    // Anything that is not a readable xlsx workbook: Error.
    static Workbook open(const QString &path, const Limits &limits = {});

    const QString &path() const { return path_; }
    // Sheet names in workbook order.
    QStringList sheet_names() const;
    bool has_sheet(const QString &name) const;
    // Reads the sheet with this name (exact match) from the file. No such sheet, or a bad
    // sheet part: Error. A chart sheet reads as a sheet without cells.
    Sheet sheet(const QString &name) const;
    bool date1904() const { return date1904_; }
    // The package part holding the sheet of that name (empty when there is none), and the styles
    // part (empty when the workbook names none): for writers that patch a copy of the package.
    QString sheet_part(const QString &name) const;
    const QString &styles_part() const { return styles_part_; }

private:
    struct SheetPart {
        QString name;
        QString part;       // the part name inside the package
        bool worksheet = false;
    };

    QString path_;
    Limits limits_;
    bool date1904_ = false;
    QString styles_part_;
    std::vector<SheetPart> sheets_;
    std::vector<QString> shared_strings_;
    std::vector<bool> date_styles_;
};

// The name of the workbook part of a package, as its package relationships give it. Error when
// the package names none (it is then no xlsx workbook).
QString workbook_part_name(const Package &package);

} // namespace xlsx
