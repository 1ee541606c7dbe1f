/*
 * Works out where update bundles are downloaded, shipped and extracted, and makes these folders
 * except the shipped one. folders() starts afresh from the settings folder and the override on
 * each call, so a change to either takes effect at once; what it remembers is which extraction
 * folders this process has already emptied. station_download_folder() stands apart and needs no
 * settings folder.
 */
#include "hudpanels/update_modules/filehandler/filepaths.h"

#include "HC_Core/loadsave.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

#include <stdexcept>

namespace filepaths {

QString host_platform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    // Gives a name such as "darwin", which folders() then refuses.
    return QSysInfo::kernelType();
#endif
}

QString included_software_path()
{
    if (!included_software_override.isEmpty())
        return included_software_override;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("hudpanels/update_modules/filehandler/software"));
}

Folders folders(const QString &platform)
{
    if (platform != QLatin1String("Linux") && platform != QLatin1String("Windows"))
        throw std::runtime_error("Unknown platform " + platform.toStdString());
    const auto settings = loadsave::get_settings_directory();
    if (!settings)
        throw std::runtime_error("There is no settings folder for the update files");
    Folders f;
    f.settings = QString::fromStdString(settings->string());
    const QDir root(f.settings);
    f.download_software = root.filePath(QStringLiteral("software"));
    f.temp_update_files = root.filePath(QStringLiteral("temp_update_files"));
    f.included_software = included_software_path();
    QDir().mkpath(f.download_software);
    // What an earlier run extracted is never mistaken for this run's bundle.
    static QSet<QString> emptied;
    // Kept by path: a settings folder that changes during the run gets its own first emptying,
    // while later calls leave this run's extracted files alone.
    if (!emptied.contains(f.temp_update_files)) {
        QDir(f.temp_update_files).removeRecursively();
        emptied.insert(f.temp_update_files);
    }
    QDir().mkpath(f.temp_update_files);
    return f;
}

QString station_download_folder(bool windows)
{
    QString folder;
    if (windows) {
        const QString local = qEnvironmentVariable("LOCALAPPDATA");
        folder = QDir(local.isEmpty() ? QDir::homePath() : local).filePath(QStringLiteral("DazozidEduzaze"));
    } else {
        folder = QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
    }
    QDir().mkpath(folder);
    return QDir::cleanPath(folder);
}

} // namespace filepaths
