#pragma once
// Workbook saves that mark a workbook "read-only recommended": office programs then suggest
// opening it read-only, which protects registers that production extends one row at a time.
#include "xlsx/xlsx_package.h"
#include "xlsx/xlsx_writer.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace openpylx_extras {

// Writes a workbook made here with the flag set. A workbook without sheets gets one first (a
// workbook must hold a sheet). True once written; a failure is thrown (xlsx::Error).
bool save_set_read_only(xlsx::NewWorkbook &book);

// Writes a copy of the existing package `source` to `target` (which may be the same file) in
// which the workbook part carries <fileSharing readOnlyRecommended="1"/> at its place in the
// workbook's schema order; everything else of the workbook part (protection, calculation
// properties, ...) stays as it was, and every other member is copied byte for byte, compressed
// data included. The copy is written under a temporary name beside `target` and renamed over
// it, so a failure leaves `target` as it was. True once written; a failure is thrown
// (xlsx::Error naming the file and part).
bool save_set_read_only(const QString &source, const QString &target, const xlsx::Limits &limits = {});
// The same copy with further parts replaced in the same write (a sheet with a new row and the
// styles it needs): {part name: its new bytes}. Each named part must exist in the package; the
// workbook part itself cannot be named. One rename puts the new parts and the flag in place
// together.
bool save_set_read_only(const QString &source, const QString &target, const std::map<QString, QByteArray> &replaced_parts,
                        const xlsx::Limits &limits = {});

// The workbook part's XML with the flag set: an existing fileSharing element gets the attribute
// (its other attributes kept), otherwise one is inserted before the first element that follows
// it in schema order. Error (naming `context`) when the part is not a readable workbook.
QByteArray mark_read_only_recommended(const QByteArray &workbook_xml, const QString &file, const QString &part);

} // namespace openpylx_extras
