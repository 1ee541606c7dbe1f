#pragma once
// The update bundles on this machine: one handler per update dialog. It picks a bundle from disk
// (copied into the download cache), extracts a bundle into the extraction folder, and clears the
// cache.
//
// Extraction checks every member before it writes one: a member that would land outside the
// extraction folder (an absolute name, "..", a drive letter, a link) refuses the whole bundle,
// so a bundle can never write anywhere else on the machine.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>

namespace update_files {

// The file is no zip (or an unreadable one).
class BadZipFile : public std::runtime_error {
public:
    BadZipFile() : std::runtime_error("Bad Zip File") {}
};

// A member would land outside the extraction folder; nothing of the bundle was written.
class UnsafeMember : public std::runtime_error {
public:
    explicit UnsafeMember(const QString &member)
        : std::runtime_error(QStringLiteral("The bundle was refused: its member \"%1\" would be written outside the update folder.")
                                 .arg(member)
                                 .toStdString()),
          member(member)
    {
    }
    QString member;
};

// Why a zip member name may not be extracted, or empty when it may.
QString unsafe_member_reason(const QString &name, bool is_link);

// Extracts every member of the zip at `bundle` below `folder` and gives their paths in the zip's
// member order (folders made, not listed). Throws BadZipFile or UnsafeMember.
QStringList extract_bundle(const QString &bundle, const QString &folder);

} // namespace update_files

class LocalFileHandler : public QObject {
    Q_OBJECT
public:
    static constexpr char DIALOG_ID[] = "software_updater";
    using QObject::QObject;

    // Opens the open dialog ("Select File", zip files); the chosen file is remembered and copied
    // into the download cache under its own name. The remembered name (empty when nothing was
    // ever chosen).
    QCoro::Task<QString> select_update_file();
    QString selected_path() const { return selected_path_; }
    QString selected_name() const { return selected_name_; }

    // Copies a chosen file into the cache (what select_update_file does after the dialog); a
    // failure prints "Could not copy file to cache. <error>" and is otherwise ignored.
    void remember(const QString &path);

    // Extracts the bundle into its own folder of the extraction folder: (bundle name, extracted
    // paths in member order). Throws update_files::BadZipFile or update_files::UnsafeMember.
    std::pair<QString, QStringList> file_path_handler(const QString &bundle_path) const;

    // Deletes every file and folder in the download cache.
    static void clear_cached_updates();

private:
    QString selected_path_;
    QString selected_name_;
};
