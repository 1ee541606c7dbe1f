/*
 * Turns an update zip into a list of extracted files. select_update_file() asks for a zip and
 * remember() copies it into the download cache; file_path_handler() gives a bundle an empty folder
 * of its own, which extract_bundle() fills. Extraction walks the zip twice, first to check the
 * members and then to write them, and when it fails the folder is removed and the exception passed
 * on.
 */
#include "hudpanels/update_modules/filehandler/local_file_handler.h"

#include "filedialog/filedialog.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <iostream>
#include <vector>

namespace update_files {

// Gives an empty string for a member that may be extracted. Both slashes part a name on each
// platform: "a\..\x" splits into "a", ".." and "x" and is refused, while "a..b/x" passes because
// no part equals "..".
QString unsafe_member_reason(const QString &name, bool is_link)
{
    if (is_link)
        return QStringLiteral("a link");
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return QStringLiteral("an absolute name");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(name).hasMatch())
        return QStringLiteral("a drive letter");
    if (name.contains(QChar(0)))
        return QStringLiteral("a NUL in its name");
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (part == QLatin1String(".."))
            return QStringLiteral("a \"..\" part");
    return {};
}

// Returns the full paths of the files in zip order, without folders. What was written before an
// exception stays, so the caller has to clean up.
QStringList extract_bundle(const QString &bundle, const QString &folder)
{
    QuaZip zip(bundle);
    if (!zip.open(QuaZip::mdUnzip))
        throw BadZipFile();
    zip.setFileNameCodec("UTF-8");
    struct Member {
        QString name;
        bool folder;
    };
    std::vector<Member> members;
    // Every member is checked before anything is written.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            throw BadZipFile();
        // Unix mode in the upper half of the external attributes: a link is S_IFLNK.
        const quint32 mode = info.externalAttr >> 16;
        // The mask keeps the file type: 0120777 gives 0120000, a link, and 0100644 gives 0100000,
        // a regular file.
        const bool is_link = (mode & 0170000) == 0120000;
        if (!unsafe_member_reason(info.name, is_link).isEmpty())
            throw UnsafeMember(info.name);
        members.push_back({info.name, info.name.endsWith(u'/') || info.name.endsWith(u'\\')});
    }
    // goToNextFile() gives false at the end of the zip and on an error alike; the error code tells
    // them apart.
    if (zip.getZipError() != UNZ_OK)
        throw BadZipFile();
    const QDir root(folder);
    const QString root_path = QDir::cleanPath(root.absolutePath()) + u'/';
    QStringList paths;
    std::size_t index = 0;
    for (bool more = zip.goToFirstFile(); more && index < members.size(); more = zip.goToNextFile(), ++index) {
        const Member &m = members[index];
        const QString relative = QString(m.name).replace(u'\\', u'/');
        const QString target = QDir::cleanPath(root.absoluteFilePath(relative));
        // The added slash keeps neighbours out: "/t/bc" does not start with "/t/b/". A folder
        // member such as "./" comes out as the root itself and is skipped.
        if (!(target + u'/').startsWith(root_path) || target + u'/' == root_path) {
            if (m.folder)
                continue;
            throw UnsafeMember(m.name);
        }
        if (m.folder) {
            QDir().mkpath(target);
            continue;
        }
        QDir().mkpath(QFileInfo(target).path());
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly))
            throw BadZipFile();
        QFile out(target);
        // Whatever stands at the target (a link included) is replaced, never followed.
        QFile::remove(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()).toStdString());
        char buffer[65536];
        qint64 n = 0;
        while ((n = in.read(buffer, sizeof buffer)) > 0)
            if (out.write(buffer, n) != n)
                throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()).toStdString());
        const bool read_failed = n < 0;
        in.close();
        // The checksum is compared when the member is closed, so the error code is read after
        // close().
        if (read_failed || in.getZipError() != UNZ_OK)
            throw BadZipFile();
        paths << target;
    }
    return paths;
}

} // namespace update_files

QCoro::Task<QString> LocalFileHandler::select_update_file()
{
    filedialog::FileArgs args;
    args.title = QStringLiteral("Select File");
    args.dialog_id = QString::fromLatin1(DIALOG_ID);
    args.extensions = {{QStringLiteral("Zip Files"), {QStringLiteral("zip")}}};
    args.context = this;
    // The handler may be destroyed while the dialog is open, so this is tested before any member
    // is used again.
    QPointer<LocalFileHandler> self(this);
    const std::optional<QString> chosen = co_await filedialog::get_file_via_dialog(args);
    if (!self)
        co_return QString();
    if (chosen && !chosen->isEmpty())
        self->remember(*chosen);
    // After a cancelled dialog this is still the earlier choice, or empty if there was none.
    co_return self->selected_name_;
}

// The choice is stored first and stands even when the copy into the cache fails.
void LocalFileHandler::remember(const QString &path)
{
    selected_path_ = path;
    selected_name_ = QFileInfo(path).fileName();
    try {
        const QString cache = filepaths::folders().download_software;
        const QString target = QDir(cache).filePath(selected_name_);
        // A file picked from the cache itself would be deleted by the next step before it could be
        // copied.
        if (QFileInfo(path).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
            return;
        // QFile::copy() does not overwrite an existing file.
        QFile::remove(target);
        QFile source(path);
        if (!source.copy(target))
            throw std::runtime_error(source.errorString().toStdString());
    } catch (const std::exception &e) {
        std::cout << "Could not copy file to cache. " << e.what() << std::endl;
    }
}

std::pair<QString, QStringList> LocalFileHandler::file_path_handler(const QString &bundle_path) const
{
    const QFileInfo info(bundle_path);
    const QString name = info.fileName();
    // Each bundle in its own folder, emptied first: no member of another bundle is mixed in.
    QString stem = info.completeBaseName();
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // A bundle called "...zip" has the stem "..", and emptying that folder would take the settings
    // folder with it. Without its dots the stem is empty and becomes "bundle".
    while (stem.startsWith(u'.'))
        stem.remove(0, 1);
    if (stem.isEmpty())
        stem = QStringLiteral("bundle");
    const QString folder = QDir(filepaths::folders().temp_update_files).filePath(stem);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    try {
        return {name, update_files::extract_bundle(bundle_path, folder)};
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
}

void LocalFileHandler::clear_cached_updates()
{
    const QDir cache(filepaths::folders().download_software);
    for (const QFileInfo &entry : cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder also counts as a folder; it is removed as a link, so the contents of
        // its target stay.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}
