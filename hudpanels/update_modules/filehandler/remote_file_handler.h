#pragma once
// Update bundles on the update server and in the caches. The server's bundle folder holds the
// list file "available_software.txt" (names separated by white space) and the bundles; every
// request carries the update login, over https or to this machine only.
//
// A name from the list file is used only when it is a plain file name (letters, digits, ".", "_",
// "-"), so the server can never make the station write outside its cache. A bundle is downloaded
// under a temporary name and appears in the cache only once it arrived whole.
#include "HC_Core/async_tools.h"
#include "hudpanels/update_modules/filehandler/software_types.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

struct MakerSettings;

namespace update_files {

// What a bundle download reports when it fails; its text is shown after "Download failed. ".
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Letters, digits, ".", "_" and "-" only, and not "." or "..".
bool plain_file_name(const QString &name);

// The first name of the list (in list order) that is a plain file name, starts with the kind's
// prefix and ends in ".zip"; nothing when none does.
std::optional<QString> first_bundle_name(const QString &list_text, SoftwareTypes kind);

} // namespace update_files

class RemoteFileHandler {
public:
    static constexpr char SOFTWARE_FOLDER[] = "/software_updates/Software/";
    static constexpr char LIST_FILE[] = "available_software.txt";
    static constexpr std::chrono::milliseconds TIMEOUT{30000};
    // (local path, bytes so far, total bytes)
    using Progress = std::function<void(const QString &path, qint64 received, qint64 total)>;

    // Finds the kind's bundle in the server's list and downloads it into the download cache:
    // (bundle name, local path). Throws update_files::DownloadError: "No updates available for
    // this product", "Unable to download software list", "Unable to find software", or why the
    // download failed (nothing of it is left in the cache).
    static QCoro::Task<std::pair<QString, QString>> download_software(std::optional<SoftwareTypes> kind, Progress progress,
                                                                      std::chrono::milliseconds timeout = TIMEOUT,
                                                                      hc::CancellationToken cancel = {});
    // The same against the given server settings (tests, and callers that loaded them already).
    static QCoro::Task<std::pair<QString, QString>> download_software(MakerSettings settings,
                                                                      std::optional<SoftwareTypes> kind, Progress progress,
                                                                      std::chrono::milliseconds timeout = TIMEOUT,
                                                                      hc::CancellationToken cancel = {});

    // name -> path: every file of the download cache, then every shipped file whose name is not
    // in the cache (the downloaded copy wins). Files carrying another kind's prefix are left out;
    // no kind gives nothing.
    static QMap<QString, QString> get_cached_software(std::optional<SoftwareTypes> kind);
};
