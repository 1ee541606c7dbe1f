#pragma once
// The XML parts of an xlsx package, each parsed from its inflated bytes. Every parser refuses a
// document type declaration (no entity of any kind is expanded), reports malformed XML with its
// line and column, and raises Error naming the file and part it was given.
#include "xlsx/xlsx_package.h"
#include "xlsx/xlsx_sheet.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace xlsx::parts {

// Which file and part is being parsed, for the errors, and the limits that apply.
struct Context {
    QString file;
    QString part;
    Limits limits;
    [[noreturn]] void fail(const QString &reason) const { throw Error(file, part, reason); }
};

struct Relationship {
    QString id;
    QString type;
    QString target;
    bool external = false;
    // The relationship type's last path segment: "officeDocument", "worksheet", "styles" ...
    QString kind() const { return type.section(u'/', -1); }
};
std::vector<Relationship> parse_relationships(const QByteArray &xml, const Context &context);
// Where the relationships of a part live: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
QString relationships_part_of(const QString &part);

struct SheetEntry {
    QString name;
    QString relationship_id;
};
struct WorkbookInfo {
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
};
WorkbookInfo parse_workbook(const QByteArray &xml, const Context &context);

// Texts of the shared-string table in order, rich-text runs joined, phonetic runs left out.
std::vector<QString> parse_shared_strings(const QByteArray &xml, const Context &context);

// Per cell format (the `s` of a cell), whether its number format shows a date or a time.
std::vector<bool> parse_date_styles(const QByteArray &xml, const Context &context);
// Whether a number format code shows a date or time (built-in ids are handled by the caller).
bool is_date_format_code(const QString &code);
bool is_date_format_id(int id);

struct SheetInputs {
    const std::vector<QString> *shared_strings = nullptr;
    const std::vector<bool> *date_styles = nullptr;
    bool date1904 = false;
};
Sheet parse_sheet(const QString &name, const QByteArray &xml, const SheetInputs &inputs, const Context &context);

// Excel's serial day number as a date-time: the 1900 system (with its missing 29 February 1900
// in mind) or the 1904 system. Nothing for a serial outside 0 .. 9999-12-31.
std::optional<QDateTime> date_time_from_serial(double serial, bool date1904);

// Decodes the _xHHHH_ escapes with which workbooks store characters XML cannot carry.
QString unescape_text(const QString &text);

} // namespace xlsx::parts
