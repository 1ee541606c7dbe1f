// Update bundles: names from the server's list, the caches, checked extraction and the streamed
// download against a local update server.
#include "asana_manager/web_request.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"
#include "hudpanels/update_modules/filehandler/local_file_handler.h"
#include "hudpanels/update_modules/filehandler/remote_file_handler.h"

#include "fake_update_server.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"
#include "zip_packages.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Gives the same bytes for the same size and seed, so a test can build the expected content again
// instead of keeping it: size 3 with seed 7 gives 7, 20, 33. The mask cuts each value to one byte,
// and the pattern starts over after 256 bytes.
QByteArray bytes_of(int size, int seed = 7)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 13 + seed) & 0xFF);
    return b;
}

// Goes into subfolders and takes hidden and system entries too, so an empty result means that no
// file was left behind, not even under a dotted name. Folders are not listed: an empty folder left
// over does not count.
QStringList files_below(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Makes the parent folder first, since QFile creates no folders. A failed ASSERT_TRUE leaves this
// helper, not the calling test, which goes on with the failure recorded.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives each test a temporary folder in the place of the shipped bundles and the folders worked
// out from it. The members are built before SetUp runs, so home and shipped exist by the time
// folders() is called.
class UpdateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        ASSERT_TRUE(shipped.isValid());
        // Set before folders() is called, because folders() copies this path into
        // included_software.
        filepaths::included_software_override = shipped.path();
        folders = filepaths::folders();
    }
    // The override is shared by the whole process. It is cleared here, also after a failed SetUp,
    // before the temporary folder it names is deleted; a later test would otherwise look for
    // shipped bundles in a folder that is gone.
    void TearDown() override { filepaths::included_software_override.clear(); }

    TempHome home;
    QTemporaryDir shipped;
    filepaths::Folders folders;
};

} // namespace

// Pairs each server list with the one name to be taken from it, or nullopt when there is none.
// Position decides, not version: v5 wins over v4 because it stands first. Names may be parted by
// blanks or line breaks, and another kind, another extension or a blank inside the name gives no
// match.
TEST(UpdateFileNames, FirstPlainMatchInListOrder)
{
    struct Case {
        const char *list;
        SoftwareTypes kind;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"MA_Software_Update_v2.zip HM_Software_Update_v5.zip HM_Software_Update_v4.zip", SoftwareTypes::HM_SOFTWARE_UPDATE,
         QStringLiteral("HM_Software_Update_v5.zip")},
        {"MA_Software_Update_v2.zip\r\nHM_Software_Update_v5.zip\n", SoftwareTypes::MA_SOFTWARE_UPDATE,
         QStringLiteral("MA_Software_Update_v2.zip")},
        {"HM_Software_Update_v5.zip", SoftwareTypes::HV_SOFTWARE_UPDATE, std::nullopt},
        {"HM_Software_Update_v5.tar", SoftwareTypes::HM_SOFTWARE_UPDATE, std::nullopt},
        // Names that would leave the cache are never used, a plain one after them is.
        {"HM_Software_Update/../../../.bashrc.zip HM_Software_Update_v1.zip", SoftwareTypes::HM_SOFTWARE_UPDATE,
         QStringLiteral("HM_Software_Update_v1.zip")},
        {"HM_Software_Update..\\..\\x.zip HM_Software_Update_a b.zip", SoftwareTypes::HM_SOFTWARE_UPDATE, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(update_files::first_bundle_name(QString::fromUtf8(c.list), c.kind), c.name) << c.list;
}

// The map leads from file name to full path. v5 lies in both folders and must lead to the
// downloaded copy, v3 exists as a shipped bundle alone, and my_bundle.zip is listed because its
// name states no other kind, while the MA bundle is left out.
TEST_F(UpdateFilesTest, CachedListPrefersDownloadsAndLeavesOutOtherKinds)
{
    write(QDir(folders.download_software).filePath("HM_Software_Update_v5.zip"), "downloaded");
    write(QDir(folders.download_software).filePath("my_bundle.zip"), "copied from disk");
    write(QDir(folders.download_software).filePath("MA_Software_Update_v2.zip"), "another kind");
    // A download still under way is no bundle.
    write(web_request::partial_path(QDir(folders.download_software).filePath("HM_Software_Update_v6.zip")), "half");
    write(QDir(shipped.path()).filePath("HM_Software_Update_v5.zip"), "shipped");
    write(QDir(shipped.path()).filePath("HM_Software_Update_v3.zip"), "shipped old");

    const QMap<QString, QString> cached = RemoteFileHandler::get_cached_software(SoftwareTypes::HM_SOFTWARE_UPDATE);
    // QMap sorts its keys, so this does not depend on which folder is read first. Upper case sorts
    // before lower case, which puts my_bundle.zip last.
    EXPECT_EQ(cached.keys(), (QStringList{"HM_Software_Update_v3.zip", "HM_Software_Update_v5.zip", "my_bundle.zip"}));
    EXPECT_EQ(cached.value("HM_Software_Update_v5.zip"), QDir(folders.download_software).filePath("HM_Software_Update_v5.zip"));
    EXPECT_EQ(cached.value("HM_Software_Update_v3.zip"), QDir(shipped.path()).filePath("HM_Software_Update_v3.zip"));
    // Without a kind not even my_bundle.zip is offered, although it passes for a known kind.
    EXPECT_TRUE(RemoteFileHandler::get_cached_software(std::nullopt).isEmpty());

    // Clearing touches the download cache alone, the half download included. v5 stays in the list
    // afterwards because its shipped copy is still there.
    LocalFileHandler::clear_cached_updates();
    EXPECT_TRUE(files_below(folders.download_software).isEmpty());
    EXPECT_EQ(RemoteFileHandler::get_cached_software(SoftwareTypes::HM_SOFTWARE_UPDATE).keys(),
              (QStringList{"HM_Software_Update_v3.zip", "HM_Software_Update_v5.zip"}));
}

// Three members give two paths: "joints/" ends in a slash and is made as a folder, but it is not
// returned. The paths keep the order of the zip.
TEST_F(UpdateFilesTest, ExtractsMembersInOrderAndRefusesBadZips)
{
    const QString bundle = QDir(shipped.path()).filePath("HM_Software_Update_v5.zip");
    zip_packages::write_zip(bundle, {{"HS2_708.hex", "base"}, {"joints/", {}}, {"joints/HS2_703.hex", "joint"}});
    LocalFileHandler handler;
    const auto [name, paths] = handler.file_path_handler(bundle);
    EXPECT_EQ(name, "HM_Software_Update_v5.zip");
    ASSERT_EQ(paths.size(), 2);
    EXPECT_TRUE(paths[0].endsWith("/HS2_708.hex"));
    EXPECT_TRUE(paths[1].endsWith("/joints/HS2_703.hex"));
    // The added slash makes this a test for the folder itself; a neighbour whose name merely
    // begins with the same letters would not pass.
    for (const QString &p : paths)
        EXPECT_TRUE(p.startsWith(folders.temp_update_files + '/')) << p.toStdString();

    // Plain text fails when the zip is opened, before any member is looked at, so the error is
    // BadZipFile and not UnsafeMember.
    const QString not_zip = QDir(shipped.path()).filePath("HM_Software_Update_v6.zip");
    write(not_zip, "this is no zip");
    EXPECT_THROW(handler.file_path_handler(not_zip), update_files::BadZipFile);
}

// Builds one zip for each case, with a harmless member followed by a bad one, and expects an
// UnsafeMember that names the bad one and no file written anywhere.
TEST_F(UpdateFilesTest, MemberOutsideTheFolderRefusesTheWholeBundle)
{
    struct Case {
        const char *member;
        bool link;
    };
    // "a/../../escaped.hex" enters a, comes back to the root and then climbs above it, so the
    // start of a name does not tell enough. The backslash forms must be refused on Linux as well.
    // HS2_703.hex is an ordinary name and is refused for being a link.
    const Case cases[] = {
        {"../escaped.hex", false},        {"/tmp/escaped.hex", false},   {"C:escaped.hex", false},
        {"c:/escaped.hex", false},        {"a/../../escaped.hex", false}, {"a\\..\\..\\escaped.hex", false},
        {"\\escaped.hex", false},         {"HS2_703.hex", true},
    };
    QTemporaryDir outside;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        const QString bundle = QDir(outside.path()).filePath("bundle.zip");
        QFile::remove(bundle);
        {
            QuaZip zip(bundle);
            ASSERT_TRUE(zip.open(QuaZip::mdCreate));
            // A harmless member first: not even it may be written.
            for (const auto &[member, link] : {std::pair<QString, bool>{"HS2_708.hex", false}, {c.member, c.link}}) {
                QuaZipNewInfo info(member);
                // A link in a zip is a member whose Unix mode has the link type and whose content
                // is the link's target. The mode goes into the upper 16 bits of the external
                // attributes, where extract_bundle() reads it.
                if (link)
                    info.externalAttr = quint32(0120777) << 16;
                QuaZipFile file(&zip);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly, info));
                file.write(link ? QByteArray("/etc/passwd") : QByteArray("payload"));
                file.close();
            }
            // Closing writes the zip's central directory; before that the handler could not open
            // the bundle.
            zip.close();
        }
        LocalFileHandler handler;
        try {
            handler.file_path_handler(bundle);
            ADD_FAILURE() << "extracted";
        } catch (const update_files::UnsafeMember &e) {
            // The exception keeps the name as it stands in the zip, backslashes included.
            EXPECT_EQ(e.member, QString::fromLatin1(c.member));
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(QString::fromLatin1(c.member)));
        }
        // The bundle's own folder is temp_update_files/bundle, so "../escaped.hex" would land in
        // temp_update_files. Looking through the whole extraction folder therefore catches the
        // escape as well as a harmless member written too early.
        EXPECT_TRUE(files_below(folders.temp_update_files).isEmpty());
        EXPECT_EQ(files_below(outside.path()), QStringList{bundle});
        EXPECT_FALSE(QFile::exists(QDir(folders.settings).filePath("escaped.hex")));
    }
}

namespace {

// Adds a local update server and a record of the progress calls. http is declared before server
// because server is built on it, and members are destroyed in the reverse order.
class BundleDownloadTest : public UpdateFilesTest {
protected:
    // Settings with an empty server address stand for the local server's own settings, so a case
    // that wants another login must pass settings with the address filled in. The progress
    // callback writes into the fixture, which therefore has to outlive the task.
    QCoro::Task<std::pair<QString, QString>> download(std::optional<SoftwareTypes> kind, std::chrono::milliseconds timeout = 5s,
                                                      MakerSettings settings = {})
    {
        if (settings.update_server_url.isEmpty())
            settings = server.maker_settings();
        return RemoteFileHandler::download_software(
            settings, kind,
            [this](const QString &path, qint64 got, qint64 total) { progress.push_back({path, got, total}); }, timeout);
    }
    QString cached(const QString &name) const { return QDir(folders.download_software).filePath(name); }

    HttpResponder http;
    FakeUpdateServer server{http};
    struct Step {
        QString path;
        qint64 got;
        qint64 total;
    };
    std::vector<Step> progress;
};

} // namespace

// The server lists v5 and v4 but is given v5 alone, so the right content can come from no other
// bundle.
TEST_F(BundleDownloadTest, DownloadsTheFirstListedBundleInChunks)
{
    const QByteArray bundle = bytes_of(10000);
    server.set_list("MA_Software_Update_v2.zip HM_Software_Update_v5.zip HM_Software_Update_v4.zip");
    server.put_bundle("HM_Software_Update_v5.zip", bundle);
    const auto [name, path] = wait_value(download(SoftwareTypes::HM_SOFTWARE_UPDATE));
    EXPECT_EQ(name, "HM_Software_Update_v5.zip");
    EXPECT_EQ(path, cached(name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bundle);
    ASSERT_EQ(progress.size(), 3u); // 4096 + 4096 + 1808
    EXPECT_EQ(progress[0].got, 4096);
    // got adds up over the chunks: 4096, then 8192, then 10000, where it meets total.
    EXPECT_EQ(progress[2].got, 10000);
    EXPECT_EQ(progress[2].total, 10000);
    EXPECT_EQ(progress[0].path, path);
    // Every request carried the login; no other server was asked.
    for (const auto &r : http.requests())
        EXPECT_EQ(r.header("Authorization"), FakeUpdateServer::expected_login());
}

// With no length announced, the end of the body is the one sign that the download is complete.
// 9000 is no multiple of 4096, so a short last piece must reach the file too.
TEST_F(BundleDownloadTest, ABodyWithoutLengthIsKeptWhole)
{
    const QByteArray bundle = bytes_of(9000, 3);
    server.set_list("HV_Software_Update_v1.zip");
    server.put_bundle("HV_Software_Update_v1.zip", bundle);
    server.without_length[QString(FakeUpdateServer::SOFTWARE) + "HV_Software_Update_v1.zip"] = true;
    const auto [name, path] = wait_value(download(SoftwareTypes::HV_SOFTWARE_UPDATE));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bundle);
    EXPECT_TRUE(progress.empty()); // no total to measure against
}

// Each case starts from a good list and a good bundle, lets arrange spoil one thing, and expects a
// DownloadError with the given words and an empty download folder.
TEST_F(BundleDownloadTest, FailuresLeaveNothingInTheCache)
{
    const QString name = "HM_Software_Update_v5.zip";
    const QString bundle_path = QString(FakeUpdateServer::SOFTWARE) + name;
    struct Case {
        const char *what;
        // Runs after the list and the bundle are put back, so it can take away or replace either.
        std::function<void()> arrange;
        MakerSettings settings;
        std::optional<SoftwareTypes> kind = SoftwareTypes::HM_SOFTWARE_UPDATE;
        // A part of the message is enough; the test looks for it with contains().
        QString error;
    };
    MakerSettings wrong_login = server.maker_settings();
    // The server address is kept, so download() uses these settings as they are instead of putting
    // the right login back.
    wrong_login.update_password = "not-the-password";
    const std::vector<Case> cases{
        {"no kind", [] {}, {}, std::nullopt, "No updates available for this product"},
        {"third line", [] {}, {}, SoftwareTypes::HX_SOFTWARE_UPDATE, "No updates available for this product"},
        {"wrong login", [] {}, wrong_login, SoftwareTypes::HM_SOFTWARE_UPDATE, "Unable to download software list"},
        {"no list", [&] { server.files.clear(); }, {}, SoftwareTypes::HM_SOFTWARE_UPDATE, "Unable to download software list"},
        {"no match", [&] { server.set_list("MA_Software_Update_v2.zip ../HM_Software_Update_v9.zip"); }, {},
         SoftwareTypes::HM_SOFTWARE_UPDATE, "Unable to find software"},
        {"cut short",
         [&] {
             // Returning nullopt for other paths leaves the software list to the server, so the
             // failure comes in the bundle and not before it. The loop itself takes no handler
             // away again, which is why the two cases that use one stand last.
             http.handle([bundle_path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
                 if (r.path() != bundle_path)
                     return std::nullopt;
                 HttpResponder::Response cut{200, bytes_of(20000), "application/zip"};
                 cut.cut_after = 9000;
                 return cut;
             });
         },
         {}, SoftwareTypes::HM_SOFTWARE_UPDATE, "cut short"},
        {"silent in the middle",
         [&] {
             http.handle([bundle_path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
                 if (r.path() != bundle_path)
                     return std::nullopt;
                 HttpResponder::Response slow{200, bytes_of(20000), "application/zip"};
                 slow.piece = 5000;
                 // Far longer than the 300 ms given to the download below, so the wait for the
                 // next piece of 5000 bytes runs out while the bundle is incomplete.
                 slow.piece_delay = 2000ms;
                 return slow;
             });
         },
         {}, SoftwareTypes::HM_SOFTWARE_UPDATE, "no data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.set_list(name.toUtf8());
        server.put_bundle(name, bytes_of(20000));
        c.arrange();
        const auto outcome = wait_outcome(download(c.kind, 300ms, c.settings));
        const auto error = outcome.error_as<update_files::DownloadError>();
        ASSERT_TRUE(error) << "no download error";
        EXPECT_TRUE(QString::fromStdString(*error).contains(c.error)) << *error;
        // Looks at the files themselves, since get_cached_software() leaves out a partial download
        // and would not reveal one.
        EXPECT_TRUE(files_below(folders.download_software).isEmpty()) << files_below(folders.download_software).join(' ').toStdString();
        EXPECT_FALSE(RemoteFileHandler::get_cached_software(SoftwareTypes::HM_SOFTWARE_UPDATE).contains(name));
    }
}

namespace {

// A key and a certificate for 127.0.0.1, made for this run.
struct TlsIdentity {
    // Both are PEM text, as openssl writes them.
    QByteArray key;
    QByteArray certificate;
};
// Has the openssl program make a self-signed certificate and an unencrypted key, which can be
// loaded without a passphrase. The address is given as an IP entry in subjectAltName, where a
// client connecting to an address looks for it. Gives nullopt when openssl does not start, takes
// longer than 20 seconds or fails, or when either file cannot be read.
std::optional<TlsIdentity> make_identity(const QString &folder)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   folder + "/key.pem", "-out", folder + "/cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile key(folder + "/key.pem");
    QFile cert(folder + "/cert.pem");
    if (!key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TlsIdentity{key.readAll(), cert.readAll()};
}

} // namespace

// Downloads twice from one server with the same settings, so the trust in its certificate is the
// one thing that differs between the refused and the accepted attempt.
TEST_F(UpdateFilesTest, OverHttpsOnlyATrustedServerGetsTheLogin)
{
    QTemporaryDir keys;
    const auto identity = make_identity(keys.path());
    ASSERT_TRUE(identity) << "openssl could not make the test's certificate";
    HttpResponder https(identity->key, identity->certificate);
    FakeUpdateServer server(https);
    server.set_list("HM_Software_Update_v7.zip");
    server.put_bundle("HM_Software_Update_v7.zip", bytes_of(6000));
    ASSERT_TRUE(server.maker_settings().update_server_url.startsWith("https://"));

    // Not trusted: the handshake fails and no request, login included, is sent.
    const auto refused = wait_outcome(RemoteFileHandler::download_software(server.maker_settings(), SoftwareTypes::HM_SOFTWARE_UPDATE, {}));
    ASSERT_TRUE(refused.error_as<update_files::DownloadError>());
    EXPECT_TRUE(https.requests().empty());

    // The default configuration belongs to the whole process. It is put back right after the
    // download and before the next ASSERT, which could leave the test early and let later tests
    // trust this certificate.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(QSslCertificate(identity->certificate));
    QSslConfiguration::setDefaultConfiguration(trusting);
    // wait_outcome hands a failure back as a value, so the line that restores the configuration is
    // reached in that case too.
    const auto got = wait_outcome(RemoteFileHandler::download_software(server.maker_settings(), SoftwareTypes::HM_SOFTWARE_UPDATE, {}));
    QSslConfiguration::setDefaultConfiguration(before);
    ASSERT_FALSE(got.error) << *got.error_as<update_files::DownloadError>();
    QFile f(got.value->second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes_of(6000));
    // One request for the list and one for the bundle; the refused attempt added none.
    ASSERT_EQ(https.requests().size(), 2u);
    EXPECT_EQ(https.requests()[0].header("Authorization"), FakeUpdateServer::expected_login());
}
