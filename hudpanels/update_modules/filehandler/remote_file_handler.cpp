/*
 * Fetches a firmware bundle from the update server and lists the bundles already on disk.
 * download_software makes two requests in order: the first gets the list text, first_bundle_name
 * picks one name out of it, and that name then forms both the address and the cache path of the
 * second. A failed step ends the coroutine with a DownloadError. get_cached_software makes no
 * request; it reads two folders and merges them by file name.
 */
#include "hudpanels/update_modules/filehandler/remote_file_handler.h"

#include "asana_manager/maker_settings.h"
#include "asana_manager/web_request.h"
#include "hc_logging.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace update_files {

bool plain_file_name(const QString &name)
{
    // The pattern has no slash, backslash or colon, so "a/b.zip" fails it. "." and ".." would pass
    // it, which is why they are compared separately.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

std::optional<QString> first_bundle_name(const QString &list_text, SoftwareTypes kind)
{
    const QString prefix = software_types::prefix(kind);
    // Splitting on runs of white space copes with either kind of line end. With the HM kind, a
    // list of "HV_Software_Update_1.zip" and then "HM_Software_Update_2.zip" gives the second; a
    // name that fails a test is skipped and is no error.
    for (const QString &name : list_text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (name.startsWith(prefix) && name.endsWith(QLatin1String(".zip")) && plain_file_name(name))
            return name;
    return std::nullopt;
}

} // namespace update_files

namespace {

const auto &log()
{
    static const auto logger = getLogger("remotefilehandler");
    return logger;
}

} // namespace

QCoro::Task<std::pair<QString, QString>> RemoteFileHandler::download_software(std::optional<SoftwareTypes> kind,
                                                                             Progress progress,
                                                                             std::chrono::milliseconds timeout,
                                                                             hc::CancellationToken cancel)
{
    // This overload only supplies the settings. The checks and requests are in the other one,
    // whose exceptions come out of the co_await unchanged.
    MakerSettings settings = MakerSettings::load();
    auto task = download_software(std::move(settings), kind, std::move(progress), timeout, cancel);
    co_return co_await std::move(task);
}

QCoro::Task<std::pair<QString, QString>> RemoteFileHandler::download_software(MakerSettings settings,
                                                                             std::optional<SoftwareTypes> kind,
                                                                             Progress progress,
                                                                             std::chrono::milliseconds timeout,
                                                                             hc::CancellationToken cancel)
{
    using update_files::DownloadError;
    // Tested before the first request, so a refused kind costs no network call, and below this
    // point kind holds a value.
    if (!kind || *kind == SoftwareTypes::HX_SOFTWARE_UPDATE)
        throw DownloadError("No updates available for this product");
    const QByteArray login = web_request::basic_authorization(settings.update_user, settings.update_password);
    const QString folder = QString::fromLatin1(SOFTWARE_FOLDER);

    web_request::Request list;
    list.url = web_request::join(settings.update_server_url, folder + QString::fromLatin1(LIST_FILE));
    list.headers = {{"Authorization", login}};
    list.timeout = timeout;
    const web_request::Reply listed = co_await web_request::send(list, cancel);
    // Asked before the reply is judged; otherwise a cancelled request could be reported as a list
    // that failed to download.
    if (cancel.cancelled())
        throw DownloadError("cancelled");
    if (!listed.answered() || listed.status != 200) {
        // Without an answer there is no status to print, so the transport error is logged instead.
        // The caller gets the same fixed text in both cases.
        log()->warn("The software list could not be fetched: {}",
                       listed.answered() ? QStringLiteral("status %1").arg(listed.status).toStdString()
                                         : listed.error.toStdString());
        throw DownloadError("Unable to download software list");
    }
    const std::optional<QString> name = update_files::first_bundle_name(QString::fromUtf8(listed.body), *kind);
    if (!name)
        throw DownloadError("Unable to find software");

    const QString path = QDir(filepaths::folders().download_software).filePath(*name);
    web_request::Request bundle;
    bundle.url = web_request::join(settings.update_server_url, folder + *name);
    bundle.headers = {{"Authorization", login}};
    web_request::DownloadOptions options;
    options.chunk = 4096;
    options.idle_timeout = timeout;
    // Named, not a temporary of the co_await expression (which this compiler may destroy twice).
    web_request::DownloadProgress step = [progress, path](qint64 received, qint64 total) {
        if (progress)
            progress(path, received, total);
    };
    const web_request::DownloadReply got = co_await web_request::download(bundle, path, options, step, cancel);
    if (!got.ok())
        throw DownloadError(got.error.toStdString());
    co_return std::make_pair(*name, path);
}

QMap<QString, QString> RemoteFileHandler::get_cached_software(std::optional<SoftwareTypes> kind)
{
    QMap<QString, QString> out;
    if (!kind)
        return out;
    const filepaths::Folders f = filepaths::folders();
    auto belongs = [&](const QString &name) {
        // A name with no known prefix belongs to every kind. For the MA kind "custom.zip" is
        // listed and "HV_Software_Update_2.zip" is not.
        const auto named = software_types::kind_of_name(name);
        return !named || *named == *kind;
    };
    // Hidden files (a download still under its temporary name) are not bundles.
    for (const QFileInfo &file : QDir(f.download_software).entryInfoList(QDir::Files, QDir::Name))
        if (belongs(file.fileName()))
            out.insert(file.fileName(), file.absoluteFilePath());
    // This loop must come second: insert would replace an entry of the same name, and the contains
    // test is what lets the downloaded copy stay.
    for (const QFileInfo &file : QDir(f.included_software).entryInfoList(QDir::Files, QDir::Name))
        if (belongs(file.fileName()) && !out.contains(file.fileName()))
            out.insert(file.fileName(), file.absoluteFilePath());
    return out;
}
