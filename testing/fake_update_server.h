#pragma once
// The maker's update server on one local HttpResponder, behind the update login checked as
// FakeTracker checks it: the bundle folder (its list file and bundles) and the station folder
// ("version.txt", installers and their ".sha256" digests). Tests change what it holds, or put
// answers of their own in front with HttpResponder::handle (a slow body, a body cut short ...).
#include "asana_manager/maker_settings.h"
#include "http_responder.h"

#include <QCryptographicHash>

#include <map>

class FakeUpdateServer {
public:
    static constexpr char USER[] = "updater";
    static constexpr char PASSWORD[] = "pw-s3cret-update";
    static constexpr char SOFTWARE[] = "/software_updates/Software/";
    static constexpr char STATION[] = "/software_updates/HC_Software/";

    explicit FakeUpdateServer(HttpResponder &http) : http_(http)
    {
        http_.handle([this](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
            const QString path = r.path();
            const bool ours = path.startsWith(QLatin1String(SOFTWARE)) || path.startsWith(QLatin1String(STATION)) ||
                              path.startsWith(QLatin1String("/software_updates/HC_LITE_Software/"));
            if (!ours)
                return std::nullopt;
            if (r.method != "GET" || r.header("Authorization") != expected_login())
                return HttpResponder::Response{401, "Unauthorized", "text/plain"};
            const auto it = files.find(path);
            if (it == files.end())
                return HttpResponder::Response{404, "Not found", "text/plain"};
            HttpResponder::Response response{200, it->second, "application/octet-stream"};
            response.no_length = without_length.count(path) > 0;
            return response;
        });
    }

    static QByteArray expected_login() { return "Basic " + (QByteArray(USER) + ':' + QByteArray(PASSWORD)).toBase64(); }

    // Settings that point the station at this server.
    MakerSettings maker_settings() const
    {
        MakerSettings s = MakerSettings::built_in();
        s.update_server_url = http_.base_url();
        s.update_user = QString::fromLatin1(USER);
        s.update_password = QString::fromLatin1(PASSWORD);
        return s;
    }

    // What the server holds, by path.
    std::map<QString, QByteArray> files;
    // Paths answered without a Content-Length.
    std::map<QString, bool> without_length;

    void set_list(const QByteArray &text) { files[QString::fromLatin1(SOFTWARE) + QStringLiteral("available_software.txt")] = text; }
    void put_bundle(const QString &name, const QByteArray &bytes) { files[QString::fromLatin1(SOFTWARE) + name] = bytes; }
    void set_version(const QByteArray &text, const char *folder = STATION) { files[QString::fromLatin1(folder) + QStringLiteral("version.txt")] = text; }
    // The installer and its digest file ("<hex SHA-256>  <name>").
    void put_installer(const QString &name, const QByteArray &bytes, const char *folder = STATION)
    {
        files[QString::fromLatin1(folder) + name] = bytes;
        files[QString::fromLatin1(folder) + name + QStringLiteral(".sha256")] =
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + "\n";
    }

private:
    HttpResponder &http_;
};
