/*
 * Builds a workbook with libxlsxwriter in a temporary file and moves it over the target once the
 * library has closed it without error. The constructor opens the book, add_sheet works on it while
 * it is open, and save closes and renames it. A null book_ marks a workbook that is already
 * written: add_sheet and save then throw, and sheet_count gives 0.
 */
#include "xlsx/xlsx_writer.h"

#include "xlsx/lxw_zip_bridge.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>

namespace xlsx {

void check(lxw_error result, const QString &path, const QString &what)
{
    if (result != LXW_NO_ERROR)
        throw Error(path, {}, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(lxw_strerror(result))));
}

QString temp_path_beside(const QString &target)
{
    const QFileInfo info(target);
    // The first 12 hex digits of a random UUID keep two writers of one target from sharing a
    // temporary file.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
}

void replace_with(const QString &temp, const QString &target)
{
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temp).toStdString(), QFile::encodeName(target).toStdString(), error);
    if (error) {
        QFile::remove(temp);
        throw Error(target, {}, QStringLiteral("cannot be replaced: %1").arg(QString::fromStdString(error.message())));
    }
}

NewWorkbook::NewWorkbook(const QString &path) : path_(path), temp_path_(temp_path_beside(path))
{
    book_ = workbook_new(QFile::encodeName(temp_path_).constData());
    if (!book_)
        throw Error(path_, {}, QStringLiteral("cannot start a new workbook"));
}

NewWorkbook::~NewWorkbook()
{
    // Still set only when save() did not get as far as closing the book; freeing it here does not
    // write a file.
    if (book_)
        lxw_workbook_free(book_);
}

lxw_worksheet *NewWorkbook::add_sheet(const QString &name)
{
    if (!book_)
        throw Error(path_, {}, QStringLiteral("the workbook is already written"));
    const QByteArray utf8 = name.toUtf8();
    // Asked before adding, because a failed workbook_add_worksheet gives just a null pointer and
    // no reason for the message.
    check(workbook_validate_sheet_name(book_, utf8.constData()), path_, QStringLiteral("sheet name '%1'").arg(name));
    lxw_worksheet *sheet = workbook_add_worksheet(book_, utf8.constData());
    if (!sheet)
        throw Error(path_, {}, QStringLiteral("cannot add sheet '%1'").arg(name));
    return sheet;
}

std::size_t NewWorkbook::sheet_count() const
{
    return book_ ? book_->num_sheets : 0;
}

void NewWorkbook::save()
{
    if (!book_)
        throw Error(path_, {}, QStringLiteral("the workbook is already written"));
    lxw_workbook *book = book_;
    book_ = nullptr; // workbook_close frees it, whatever it returns
    const lxw_error result = workbook_close(book);
    lxw_zip_bridge::release_files();
    if (result != LXW_NO_ERROR) {
        // Removed before check, which throws here, so the rename below is not reached.
        QFile::remove(temp_path_);
        check(result, path_, QStringLiteral("cannot write the workbook"));
    }
    replace_with(temp_path_, path_);
}

} // namespace xlsx
