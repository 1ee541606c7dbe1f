// The on-board computer session against openssh's server on 127.0.0.1.
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "HC_Core/update/onboard/ssh_session.h"

#include "HC_Core/hc_logging.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "sshd_server.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QRandomGenerator>

#include <fstream>

using namespace onboard;
using namespace std::chrono_literals;

namespace {

QByteArray read_all(const std::filesystem::path &p)
{
    QFile f(QString::fromStdString(p.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray random_bytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (auto &c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

class SshSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = server.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        known_hosts = home.settings_folder() / "known_hosts";
        server.write_known_hosts(known_hosts);
    }

    Endpoint endpoint() const { return {QStringLiteral("127.0.0.1"), server.port()}; }
    Login login() const { return {server.user(), server.password()}; }

    TempHome home;
    SshdServer server;
    std::filesystem::path known_hosts;
    QObject owner;
};

TEST_F(SshSessionTest, RefusedLoginsNameHostAndUserAndNeverThePassword)
{
    struct Case {
        const char *name;
        bool wrong_password;
        // 0: trusted key, 1: no key known, 2: another key known under the server's name.
        int known;
        const char *expected;
    };
    const Case cases[] = {
        {"wrong password", true, 0, "login as morvic on 127.0.0.1"},
        {"unknown host key", false, 1, "host key of 127.0.0.1 is not known"},
        {"changed host key", false, 2, "host key of 127.0.0.1 has changed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.known == 1)
            std::filesystem::remove(known_hosts);
        else
            server.write_known_hosts(known_hosts, c.known == 2);
        const auto before = std::filesystem::exists(known_hosts) ? read_all(known_hosts) : QByteArray();
        HC_Core::hc_logging::set_level("HC_Core.update", spdlog::level::debug);
        LogCapture logs(HC_Core::hc_logging::getLogger("HC_Core.update.ssh_session"));
        Login l = login();
        if (c.wrong_password)
            l.password = QStringLiteral("not-") + l.password;
        OnboardComputerSession session(&owner, endpoint(), l, known_hosts);
        const SessionResult r = wait_value(session.open());
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(QLatin1String(c.expected))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(server.password()));
        EXPECT_FALSE(logs.contains(server.password().toStdString()));
        EXPECT_FALSE(logs.empty());
        // Nothing is trusted on the way.
        EXPECT_EQ(std::filesystem::exists(known_hosts) ? read_all(known_hosts) : QByteArray(), before);
        // A refused session runs nothing.
        EXPECT_FALSE(wait_value(session.run_command(QStringLiteral("true"))).ok());
    }
}

TEST_F(SshSessionTest, AKeyIsTrustedOnlyWithTheFingerprintTheOperatorConfirmed)
{
    std::filesystem::remove(known_hosts);
    const HostKey key = wait_value(OnboardComputerSession::host_key(endpoint(), known_hosts));
    EXPECT_EQ(key.state, HostKeyState::Unknown);
    EXPECT_EQ(key.fingerprint, server.fingerprint());

    const SessionResult wrong = wait_value(
        OnboardComputerSession::trust_host_key(endpoint(), known_hosts, QStringLiteral("SHA256:somethingelse")));
    EXPECT_FALSE(wrong.ok());
    EXPECT_FALSE(std::filesystem::exists(known_hosts) && !read_all(known_hosts).isEmpty());

    const SessionResult right =
        wait_value(OnboardComputerSession::trust_host_key(endpoint(), known_hosts, key.fingerprint));
    ASSERT_TRUE(right.ok()) << right.error.toStdString();
    EXPECT_EQ(wait_value(OnboardComputerSession::host_key(endpoint(), known_hosts)).state, HostKeyState::Known);
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    EXPECT_TRUE(wait_value(session.open()).ok());
}

TEST_F(SshSessionTest, AChangedKeyIsNeverTrustedOver)
{
    server.write_known_hosts(known_hosts, true);
    const QByteArray before = read_all(known_hosts);
    const SessionResult r =
        wait_value(OnboardComputerSession::trust_host_key(endpoint(), known_hosts, server.fingerprint()));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains(QLatin1String("has changed"))) << r.error.toStdString();
    EXPECT_EQ(read_all(known_hosts), before);
}

TEST_F(SshSessionTest, TheUsersOwnSshSetUpIsNotRead)
{
    // A config that would send the session elsewhere and a known-hosts file that trusts the server:
    // neither counts, only the station's own file does.
    const auto ssh_dir = home.home() / ".ssh";
    std::filesystem::create_directories(ssh_dir);
    std::ofstream(ssh_dir / "config") << "Host 127.0.0.1\n  Port 1\n  User root\n";
    server.write_known_hosts(ssh_dir / "known_hosts");
    OnboardComputerSession trusted(&owner, endpoint(), login(), known_hosts);
    EXPECT_TRUE(wait_value(trusted.open()).ok());

    std::filesystem::remove(known_hosts);
    OnboardComputerSession untrusted(&owner, endpoint(), login(), known_hosts);
    EXPECT_FALSE(wait_value(untrusted.open()).ok());
}

TEST_F(SshSessionTest, MkdirUploadDownloadGiveTheSameBytesWithProgress)
{
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    const CommandResult mkdir = wait_value(session.run_command(QStringLiteral("mkdir /home/morvic/mesh_obstacles")));
    ASSERT_TRUE(mkdir.ok()) << mkdir.error.toStdString();
    const CommandResult echo = wait_value(session.run_command(QStringLiteral("printf 'one\\ntwo é\\n'; pwd")));
    ASSERT_TRUE(echo.ok());
    EXPECT_EQ(echo.lines, (QStringList{"one", QString::fromUtf8("two é"), "/home/morvic"}));

    const QByteArray bytes = random_bytes(300 * 1024 + 17);
    const auto local = home.home() / "mesh.stl";
    std::ofstream(local, std::ios::binary).write(bytes.constData(), bytes.size());
    const QString remote = QStringLiteral("/home/morvic/mesh_obstacles/mesh_obstacle_00.stl");
    qint64 last_up = -1;
    const SessionResult up = wait_value(session.upload(local, remote, [&](qint64 done, qint64) { last_up = done; }));
    ASSERT_TRUE(up.ok()) << up.error.toStdString();
    EXPECT_EQ(read_all(server.user_home() / "mesh_obstacles" / "mesh_obstacle_00.stl"), bytes);

    const auto back = home.home() / "back.stl";
    qint64 last_total = -1;
    const SessionResult down = wait_value(
        session.download(remote, back, [&](qint64, qint64 total) { last_total = total; }));
    ASSERT_TRUE(down.ok()) << down.error.toStdString();
    EXPECT_EQ(read_all(back), bytes);
    // The last reports are on their way to the GUI thread.
    EXPECT_TRUE(run_until([&] { return last_up == bytes.size() && last_total == bytes.size(); }, 10s));
    EXPECT_TRUE(wait_value(session.close()).ok());
}

// What comes from the computer is bounded while it arrives: a file past the caller's limit,
// a special file that reports size 0 and never ends, and a command that prints without end.
TEST_F(SshSessionTest, DownloadsAndCommandOutputStopAtTheirLimits)
{
    std::filesystem::create_directories(server.user_home() / "big");
    const QByteArray bytes = random_bytes(200 * 1024);
    std::ofstream(server.user_home() / "big" / "mesh.stl", std::ios::binary).write(bytes.constData(), bytes.size());
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    // A special file in the home folder that reports size 0 and never ends.
    std::filesystem::create_symlink("/dev/zero", server.user_home() / "big" / "zero");
    const auto local = home.home() / "down.stl";
    const struct {
        const char *remote;
        qint64 limit;
        bool ok;
    } cases[] = {
        {"/home/morvic/big/mesh.stl", 200 * 1024, true},
        {"/home/morvic/big/mesh.stl", 200 * 1024 - 1, false},
        {"/home/morvic/big/zero", 1 << 20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        std::filesystem::remove(local);
        const SessionResult r = wait_value(session.download(QString::fromLatin1(c.remote), local, {}, c.limit));
        EXPECT_EQ(r.ok(), c.ok) << r.error.toStdString();
        if (!c.ok)
            EXPECT_TRUE(r.error.contains(QStringLiteral("larger than %1 bytes").arg(c.limit))) << r.error.toStdString();
        if (std::filesystem::exists(local))
            EXPECT_LE(qint64(std::filesystem::file_size(local)), c.limit);
    }

    const qint64 kept = SshSession::max_command_output;
    SshSession::max_command_output = 64 * 1024;
    const CommandResult chatty = wait_value(session.run_command(QStringLiteral("yes")));
    EXPECT_FALSE(chatty.ok());
    EXPECT_TRUE(chatty.error.contains(QStringLiteral("printed more than 65536 bytes"))) << chatty.error.toStdString();
    const CommandResult quiet = wait_value(session.run_command(QStringLiteral("echo fine")));
    EXPECT_TRUE(quiet.ok()) << quiet.error.toStdString();
    EXPECT_EQ(quiet.lines, QStringList{QStringLiteral("fine")});
    SshSession::max_command_output = kept;
    EXPECT_TRUE(wait_value(session.close()).ok());
}

TEST_F(SshSessionTest, CommandsGiveTheirExitStatusAndTheirLinesAsTheyCome)
{
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    const struct {
        const char *command;
        std::optional<int> status;
        QStringList lines;
    } cases[] = {
        {"true", 0, {}},
        {"printf 'one\\n'; exit 3", 3, {"one"}},
        {"printf 'a\\r\\nb\\nlast without end'", 0, {"a", "b", "last without end"}},
        // Killed by a signal: there is no exit status, which is no success.
        {"echo before; kill -9 $$", std::nullopt, {"before"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        QStringList seen;
        const CommandResult r = wait_value(
            session.run_command(QString::fromLatin1(c.command), [&](const QString &line) { seen << line; }));
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.succeeded(), c.status == 0);
        EXPECT_EQ(r.lines, c.lines);
        // Every line was handed over by the time the result came.
        EXPECT_EQ(seen, c.lines);
    }
    EXPECT_EQ(wait_value(session.run_command(QStringLiteral("exit 7"))).failure(), QStringLiteral("exit status 7"));

    // Lines come while the command still runs: the first is there before the command ends.
    QStringList early;
    bool first_before_end = false;
    const auto marker = server.user_home() / "ended";
    const CommandResult slow = wait_value(session.run_command(
        QStringLiteral("echo first; sleep 1; touch %1").arg(QString::fromStdString("/home/morvic/ended")),
        [&](const QString &line) {
            if (early.isEmpty())
                first_before_end = !std::filesystem::exists(marker);
            early << line;
        }));
    EXPECT_TRUE(slow.succeeded()) << slow.failure().toStdString();
    EXPECT_TRUE(first_before_end);
    EXPECT_EQ(early, QStringList{QStringLiteral("first")});
}

TEST_F(SshSessionTest, ShellQuotingKeepsAnyTextOneWord)
{
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    for (const char *text : {"plain", "it's", "a b; touch /home/morvic/pwned", "$(touch /home/morvic/pwned)", "-rf", "''"}) {
        SCOPED_TRACE(text);
        const CommandResult r =
            wait_value(session.run_command(QStringLiteral("printf '%s\\n' ") + shell_quote(QString::fromLatin1(text))));
        ASSERT_TRUE(r.succeeded()) << r.failure().toStdString();
        EXPECT_EQ(r.lines, QStringList{QString::fromLatin1(text)});
    }
    EXPECT_FALSE(std::filesystem::exists(server.user_home() / "pwned"));
}

TEST_F(SshSessionTest, RemotePathsMustLieUnderTheHomeFolder)
{
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    ASSERT_TRUE(wait_value(session.make_folder(QStringLiteral("/home/morvic/firmware"))).ok());
    // A folder that is there is no error.
    ASSERT_TRUE(wait_value(session.make_folder(QStringLiteral("firmware"))).ok());
    EXPECT_TRUE(std::filesystem::is_directory(server.user_home() / "firmware"));
    const auto local = home.home() / "small";
    std::ofstream(local) << "12345";
    const struct {
        const char *remote;
        bool allowed;
    } cases[] = {
        {"/home/morvic/firmware/a.hex", true},
        {"firmware/relative.hex", true},
        {"/home/morvic/./firmware/dot.hex", true},
        {"/etc/passwd", false},
        {"/tmp/outside", false},
        {"/home/morvic/../morvic2/x", false},
        {"/home/morvicx/x", false},
        {"/home/morvic", false},
        {"../x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        const QString remote = QString::fromLatin1(c.remote);
        const SessionResult up = wait_value(session.upload(local, remote));
        const SizeResult size = wait_value(session.remote_size(remote));
        EXPECT_EQ(up.ok(), c.allowed) << up.error.toStdString();
        EXPECT_EQ(size.ok(), c.allowed) << size.error.toStdString();
        if (c.allowed) {
            EXPECT_EQ(size.size, 5);
            continue;
        }
        EXPECT_TRUE(up.error.contains(QLatin1String("refused"))) << up.error.toStdString();
        EXPECT_TRUE(wait_value(session.download(remote, home.home() / "down")).error.contains(QLatin1String("refused")));
        EXPECT_TRUE(wait_value(session.make_folder(remote)).error.contains(QLatin1String("refused")));
    }
    EXPECT_FALSE(wait_value(session.remote_size(QStringLiteral("/home/morvic/none"))).ok());
    EXPECT_FALSE(std::filesystem::exists("/tmp/outside"));
}

TEST_F(SshSessionTest, AServerKilledMidTransferEndsTheDownloadWithAnError)
{
    std::filesystem::create_directories(server.user_home() / "big");
    const QByteArray bytes = random_bytes(64 * 1024 * 1024);
    std::ofstream(server.user_home() / "big" / "file", std::ios::binary).write(bytes.constData(), bytes.size());
    OnboardComputerSession session(&owner, endpoint(), login(), known_hosts);
    ASSERT_TRUE(wait_value(session.open()).ok());
    bool killed = false;
    const auto local = home.home() / "partial";
    auto task = session.download(QStringLiteral("/home/morvic/big/file"), local, [&](qint64 done, qint64) {
        if (done > 0 && !killed) {
            killed = true;
            server.kill();
        }
    });
    const SessionResult r = wait_value(std::move(task));
    EXPECT_TRUE(killed);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_F(SshSessionTest, AResultForAnOwnerThatWentAwayIsDropped)
{
    auto gone = std::make_unique<QObject>();
    OnboardComputerSession session(gone.get(), endpoint(), login(), known_hosts);
    auto task = session.open();
    gone.reset();
    const SessionResult r = wait_value(std::move(task));
    EXPECT_TRUE(r.dropped);
    EXPECT_FALSE(r.ok());
}

TEST(OnboardComputerSettingsTest, DefaultsAndNoLoginWithoutAPassword)
{
    qt_test_app();
    TempHome home;
    OnboardComputerSettings s = OnboardComputerSettings::load();
    EXPECT_EQ(s.port, 22);
    EXPECT_EQ(s.user, QStringLiteral("morvic"));
    EXPECT_TRUE(s.password.isEmpty());
    QObject owner;
    QString error;
    EXPECT_EQ(OnboardComputerSession::from_settings(&owner, QStringLiteral("127.0.0.1"), error), nullptr);
    EXPECT_EQ(error, QStringLiteral("No password is set for morvic@127.0.0.1"));

    s.port = 2222;
    s.password = QStringLiteral("secret");
    s.save();
    const auto session = OnboardComputerSession::from_settings(&owner, QStringLiteral("127.0.0.1"), error);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->endpoint().port, 2222);
    EXPECT_EQ(OnboardComputerSettings::load().password, QStringLiteral("secret"));
}

} // namespace
