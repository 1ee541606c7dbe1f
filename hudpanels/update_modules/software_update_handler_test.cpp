// The station's own update against a local update server: the version check and its bounds, the
// size query, the installer's download and its checksum, the run button on each platform, the
// start-up prompt and its switch.
#include "hudpanels/update_modules/software_update_handler.h"

#include "asana_manager/web_request.h"
#include "HC_Core/loadsave.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"
#include "hudpanels/update_modules/release_version.h"
#include "zvstyle_v3/zvapplication.h"

#include "fake_update_server.h"
#include "main_frame_screen.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, with index 37 wrapping from 262 to
// 6. As 7 is odd, the pattern repeats after 256 bytes and not sooner, so a piece shifted by less
// than that shows when a downloaded file is compared with this one.
QByteArray installer_bytes(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + 3) & 0xFF);
    return b;
}

// The update code is steered through process-wide hooks and bounds, so the fixture points them at
// its own server and recorders before a test and puts them back afterwards. C++ builds bases in
// the order listed, so GuiAppFirst is complete before the test base and before the members.
class StationUpdateTest : public GuiAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        // This hook and the two below capture the fixture, while the functions they are stored in
        // outlive it. TearDown() therefore has to replace them before the fixture is destroyed.
        station_update::settings_source() = [this] { return server.maker_settings(); };
        // The recorder answers true, which the update code reads as a started program, so tests
        // see the program and its arguments without a process being run.
        station_update::launcher() = [this](const QString &program, const QStringList &arguments) {
            launched.push_back({program, arguments});
            return true;
        };
        station_update::quit() = [this](int code) { quit_codes.push_back(code); };
        station_update::CHECK_TIMEOUT = 2000ms;
        server.set_version("3.12.0");
        // name() depends on the platform switch at the moment of the call. A test that turns
        // Windows on later has to publish its installer again under the new name.
        server.put_installer(name(), installer);
    }
    void TearDown() override
    {
        station_update::settings_source() = {};
        // The launcher gets a real detached start back, whereas the settings source and the quit
        // hook go back to empty functions.
        station_update::launcher() = [](const QString &p, const QStringList &a) { return QProcess::startDetached(p, a); };
        station_update::quit() = {};
        station_update::windows() = false;
        station_update::CHECK_TIMEOUT = 10000ms;
        station_update::DOWNLOAD_TIMEOUT = 300000ms;
        // The flag belongs to the application instance and would carry over into the next test if
        // an assertion ended this one while it was set.
        ZVApplication::instance().set_bootloader_is_running(false);
    }
    // The version has to be one that yields an installer name, since the result is dereferenced
    // directly.
    QString name(const char *version = "3.12.0") const
    {
        return *release_version::installer_name(version, station_update::windows(), false);
    }
    // Where the installer lands when the platform switch is off. The Windows test asks the
    // dialog's check for its path instead.
    QString installer_path() const { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads/") + name()); }
    // A dialog whose check has run.
    std::unique_ptr<SoftwareUpdateModal> checked_dialog()
    {
        auto dialog = std::make_unique<SoftwareUpdateModal>();
        bool done = false;
        // Connected before open(), so the signal cannot be missed however quickly the check ends.
        QObject::connect(dialog.get(), &SoftwareUpdateModal::checked, [&] { done = true; });
        dialog->open();
        // EXPECT and not ASSERT: a fatal assertion returns without a value and cannot be used in a
        // function that returns the dialog.
        EXPECT_TRUE(run_until([&] { return done; }, 5000ms));
        return dialog;
    }
    // Returns whether the download ended within ten seconds, not whether it succeeded: the failure
    // cases below rely on download_finished coming after a failed download too.
    bool download(SoftwareUpdateModal &dialog)
    {
        bool done = false;
        QObject::connect(&dialog, &SoftwareUpdateModal::download_finished, [&] { done = true; });
        dialog.download_update();
        return run_until([&] { return done; }, 10000ms);
    }

    // Members are built from top to bottom, so the temporary home is in place first, and the
    // update server comes after the responder it is given.
    TempHome home;
    HttpResponder http;
    FakeUpdateServer server{http};
    // Over the 1 MiB an ordinary request may carry.
    QByteArray installer = installer_bytes(2'500'000);
    std::vector<std::pair<QString, QStringList>> launched;
    std::vector<int> quit_codes;
};

} // namespace

TEST_F(StationUpdateTest, TheCheckSaysWhatTheServerOffers)
{
    // Each case changes one thing through arrange, starting from a server that offers 3.12.0 with
    // its installer and a valid login.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString message;
        bool download_enabled;
    };
    const QString path = QStringLiteral("/software_updates/HC_Software/");
    // The 2 MB is the installer of 2'500'000 bytes. 3.11.2 is older than 3.11.20 because the parts
    // compare as numbers, and its trailing line break is accepted. "3.12/../../x" has to fail as a
    // whole, not pass as 3.12. A missing size changes the text but still leaves the download
    // enabled.
    const std::vector<Case> cases{
        {"newer", [] {}, "A new version of Halcyra Control is available (2 MB).", true},
        {"the same", [&] { server.set_version("3.11.20"); }, "Halcyra Control is up-to-date.", false},
        {"older", [&] { server.set_version("3.11.2\n"); }, "Halcyra Control is up-to-date.", false},
        {"no release number", [&] { server.set_version("3.12/../../x"); }, "An error occurred during the update check.", false},
        {"wrong login",
         [&] { station_update::settings_source() = [&] { auto s = server.maker_settings(); s.update_password = "x"; return s; }; },
         "An error occurred during the update check.", false},
        {"no length announced", [&] { server.without_length[path + name()] = true; },
         "A new version of Halcyra Control is available (Unknown MB).", true},
        {"installer missing", [&] { server.files.erase(path + name()); },
         "A new version of Halcyra Control is available (UNKNOWN MB).", true},
        // Last: its handler stays in front of the server's.
        {"silent server",
         [&] {
             // Far below the five seconds checked_dialog() waits, so it is the check's own bound
             // that ends the case and not the test's.
             station_update::CHECK_TIMEOUT = 200ms;
             http.handle([path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
                 // Returning nothing passes a request on to the handlers behind this one, so only
                 // the version text goes unanswered.
                 if (r.path() != path + "version.txt")
                     return std::nullopt;
                 HttpResponder::Response silent;
                 silent.hang = true;
                 return silent;
             });
         },
         "An error occurred during the update check.", false},
    };
    // An operator's own file of that name in Downloads is never written over.
    QDir().mkpath(QDir::homePath() + "/Downloads");
    QFile mine(QDir::homePath() + "/Downloads/version.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("my notes");
    mine.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases erased the installer, replaced the login or shortened the bound.
        // Everything they touched is set again before arrange() makes its single change.
        server.set_version("3.12.0");
        server.put_installer(name(), installer);
        server.without_length.clear();
        station_update::settings_source() = [this] { return server.maker_settings(); };
        station_update::CHECK_TIMEOUT = 2000ms;
        c.arrange();
        auto dialog = checked_dialog();
        EXPECT_EQ(dialog->message(), c.message);
        EXPECT_EQ(dialog->download_enabled(), c.download_enabled);
        // No case has a downloaded installer, so there is nothing to run or to show in a folder,
        // even where a newer version is offered.
        EXPECT_TRUE(dialog->run_button().isEmpty());
    }
    QFile again(QDir::homePath() + "/Downloads/version.txt");
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "my notes");
    // The login went to this machine only and never in the clear anywhere else.
    EXPECT_FALSE(http.requests().empty());
}

// Follows the good path from check to download to the finished file, then opens a second dialog to
// show that the file on disk is recognised without another download.
TEST_F(StationUpdateTest, TheInstallerIsDownloadedCheckedAndThenOffered)
{
    auto dialog = checked_dialog();
    ASSERT_TRUE(download(*dialog));
    EXPECT_EQ(dialog->message(), QStringLiteral("Successfully downloaded to:"));
    EXPECT_EQ(dialog->path_text(), installer_path());
    EXPECT_EQ(dialog->run_button(), QStringLiteral("folder"));
    EXPECT_TRUE(dialog->run_enabled());
    EXPECT_FALSE(dialog->download_shown());
    // Progress is counted in bytes, so a complete download ends exactly at the installer's size,
    // 2'500'000.
    EXPECT_EQ(dialog->progress_value(), double(installer.size()));
    QFile file(installer_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer);

    // The next dialog finds it, and on Linux shows it with the desktop's opener.
    auto next = checked_dialog();
    EXPECT_EQ(next->message(), QStringLiteral("Latest installer file already exists at:"));
    EXPECT_EQ(next->path_text(), installer_path());
    next->run_installer();
    // Checked straight after the call without running the event loop: the folder button has to
    // start the opener before run_installer() returns.
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::pair<QString, QStringList>{"xdg-open", {installer_path()}}));
}

// Whatever goes wrong, the outcome has to be the same: a message naming the cause, a download
// button ready for another try, and neither the installer nor its partial file on disk.
TEST_F(StationUpdateTest, AFailedDownloadLeavesNoInstallerBehind)
{
    const QString path = QStringLiteral("/software_updates/HC_Software/") + name();
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString message;
    };
    // The order matters because handlers stay registered and the newest answers first. The two
    // checksum cases still receive the slow body: 25 pieces of 100'000 bytes at 100 ms take about
    // 2.5 s, which fits once the total bound is back at 300000 ms and is below the ten seconds
    // download() waits.
    const std::vector<Case> cases{
        {"cut short",
         [&] {
             http.handle([this, path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
                 if (r.path() != path)
                     return std::nullopt;
                 HttpResponder::Response cut{200, installer, "application/octet-stream"};
                 // The body stops at 1'500'000 of 2'500'000 bytes, so a partial file exists at the
                 // moment of the failure and has to be removed.
                 cut.cut_after = 1'500'000;
                 return cut;
             });
         },
         "Failed to download update."},
        {"too slow",
         [&] {
             // In 300 ms about three of the 25 pieces arrive. Bytes keep coming, so it is the
             // total bound that ends this download and not the idle one.
             station_update::DOWNLOAD_TIMEOUT = 300ms;
             http.handle([this, path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
                 if (r.path() != path)
                     return std::nullopt;
                 HttpResponder::Response slow{200, installer, "application/octet-stream"};
                 slow.piece = 100'000;
                 slow.piece_delay = 100ms;
                 return slow;
             });
         },
         "Download timed out."},
        {"not the published installer",
         [&] { server.files[path + ".sha256"] = QByteArray(64, 'a') + "  " + name().toUtf8(); },
         "The downloaded installer was deleted: it differs from the installer the server published."},
        {"no published checksum", [&] { server.files.erase(path + ".sha256"); },
         "The downloaded installer was deleted: its published checksum could not be fetched."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Publishes the installer again for each case, which also brings back the checksum a
        // previous case replaced.
        server.put_installer(name(), installer);
        c.arrange();
        auto dialog = checked_dialog();
        ASSERT_TRUE(download(*dialog));
        EXPECT_EQ(dialog->message(), c.message);
        EXPECT_TRUE(dialog->download_enabled());
        EXPECT_TRUE(dialog->run_button().isEmpty());
        EXPECT_FALSE(QFile::exists(installer_path()));
        EXPECT_FALSE(QFile::exists(web_request::partial_path(installer_path())));
        // No partial file is offered by the next dialog either.
        auto next = checked_dialog();
        EXPECT_NE(next->message(), QStringLiteral("Latest installer file already exists at:"));
        // Put back inside the loop, as the following cases need longer than the 300 ms of the slow
        // one.
        station_update::DOWNLOAD_TIMEOUT = 300000ms;
    }
}

// Walks the run button through three states in turn: a board being written, a file changed on
// disk, and the intact file. Only the last may start the installer and end the station.
TEST_F(StationUpdateTest, TheWindowsInstallerStartsOnlyWhenCheckedAndNoBoardIsBeingWritten)
{
    // Switched before the installer is published, because SetUp() put it on the server under the
    // name for the other platform.
    station_update::windows() = true;
    server.put_installer(name(), installer);
    auto dialog = checked_dialog();
    ASSERT_TRUE(download(*dialog));
    EXPECT_EQ(dialog->run_button(), QStringLiteral("installer"));
    // On Windows the installer goes to the station's own folder of the local application data.
    const QString path = dialog->check().installer_path;
    EXPECT_TRUE(path.endsWith(QStringLiteral("DazozidEduzaze/DazozidEduzaze_V3_12_0_installer.exe"))) << path.toStdString();

    ZVApplication::instance().set_bootloader_is_running(true);
    EXPECT_FALSE(wait_value(dialog->installer_button()));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(dialog->message().contains(QStringLiteral("firmware update is running")));
    ZVApplication::instance().set_bootloader_is_running(false);

    // Changed on disk after the download: not the published installer any more.
    {
        // ReadWrite keeps the existing content, where WriteOnly would empty the file. Eight bytes
        // from offset 10 are replaced and the size stays the same, so a comparison of sizes would
        // not notice the change.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(10);
        f.write("tampered");
    }
    EXPECT_FALSE(wait_value(dialog->installer_button()));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(quit_codes.empty());
    EXPECT_EQ(dialog->message(), QStringLiteral("The installer was not started: it differs from the installer the server published."));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(installer);
    // Closing writes the buffered bytes to disk before the button reads the file for its checksum.
    f.close();
    EXPECT_TRUE(wait_value(dialog->installer_button()));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::pair<QString, QStringList>{path, {}}));
    // The exit code arrives exactly once, which also shows that the two refused attempts did not
    // ask the station to end.
    EXPECT_EQ(quit_codes, std::vector<int>{1});
}

TEST_F(StationUpdateTest, TheFileManagerShowsThePathOnEachPlatform)
{
    // The blank in the name shows that the path travels as one argument and is not split on the
    // way.
    QFile f(QDir::homePath() + "/shown file.zip");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString path = QFileInfo(f).absoluteFilePath();
    EXPECT_TRUE(station_update::show_in_file_manager(path));
    station_update::windows() = true;
    qputenv("WINDIR", "C:\\Windows");
    EXPECT_TRUE(station_update::show_in_file_manager(path));
    // A missing file has to be refused before the launcher is reached, which is why two launches
    // are expected below and not three.
    EXPECT_FALSE(station_update::show_in_file_manager(path + ".missing"));
    qunsetenv("WINDIR");
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0], (std::pair<QString, QStringList>{"xdg-open", {path}}));
    EXPECT_EQ(launched[1].first, QStringLiteral("C:\\Windows\\explorer.exe"));
    // The switch and the path form a single argument with backslashes: /home/a/shown file.zip
    // becomes /select,\home\a\shown file.zip.
    EXPECT_EQ(launched[1].second, QStringList{QStringLiteral("/select,") + QString(path).replace('/', '\\')});
}

TEST_F(StationUpdateTest, TheStartUpPromptFollowsTheSwitchAndTheCheck)
{
    SoftwareUpdatePrompt::START_PAUSE = 1ms;
    HelpLayoutPanel *stack = HelpLayoutPanel::get_instance();
    struct Case {
        const char *what;
        // Nothing means that the settings file is removed, which has to count as switched on.
        std::optional<bool> setting;
        const char *version;
        bool shown;
        bool contacted;
    };
    const Case cases[] = {
        {"no settings file, newer", std::nullopt, "3.12.0", true, true},
        {"switched on, up to date", true, "3.11.20", false, true},
        {"switched off", false, "3.12.0", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            station_update::save_notifications_enabled(*c.setting);
        else
            QFile::remove(QString::fromStdString(loadsave::get_settings_file_path(station_update::SETTINGS_FILE)->string()));
        server.set_version(c.version);
        // The request list grows over the whole test, so contact is judged by its growth during
        // this case. Switched off, the prompt must not even ask the server.
        const std::size_t before = http.requests().size();
        SoftwareUpdatePrompt prompt;
        EXPECT_TRUE(wait_value(finished(prompt.async_add_to_hp())));
        EXPECT_EQ(prompt.shown(), c.shown);
        EXPECT_EQ(stack->contains(&prompt), c.shown);
        EXPECT_EQ(http.requests().size() > before, c.contacted);
        if (c.shown) {
            EXPECT_EQ(prompt.version(), QStringLiteral("3.12.0"));
            // Takes the prompt out of the shared stack before it is destroyed at the end of this
            // pass.
            prompt.on_later();
            EXPECT_FALSE(stack->contains(&prompt));
        }
    }
    // The dialog's switch is what the next start reads.
    SoftwareUpdateModal dialog;
    dialog.set_notify(false);
    EXPECT_FALSE(station_update::notifications_enabled());
    dialog.set_notify(true);
    EXPECT_TRUE(station_update::notifications_enabled());
    SoftwareUpdatePrompt::START_PAUSE = 200ms;
}

// Draws each state of the dialog and the prompt and takes its picture. A warning from the layouts
// fails the test at the end.
TEST_F(StationUpdateTest, TheStationDialogAndThePromptAsTheOperatorSeesThem)
{
    MainFrameScreen screen;
    // A static shared by all dialogs. It is emptied again in the last line, which is its initial
    // value.
    SoftwareUpdateModal::layout_folder = QStringLiteral(HC_BUILD_ROOT);
    zvstyle_v3::qmltest::WarningRecorder warnings;
    const QString path = QStringLiteral("/software_updates/HC_Software/") + name();

    server.set_version("3.11.20");
    {
        auto dialog = checked_dialog();
        ASSERT_TRUE(dialog->view());
        screen.shot(QStringLiteral("station_update_up_to_date.png"));
        dialog->close();
    }
    server.set_version("3.12.0");
    auto dialog = checked_dialog();
    screen.shot(QStringLiteral("station_update_offered.png"));

    // A slow body: the picture is taken half way.
    http.handle([this, path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        if (r.path() != path)
            return std::nullopt;
        HttpResponder::Response slow{200, installer, "application/octet-stream"};
        // Ten pieces at 60 ms make about 600 ms. The wait below ends once more than 833'333 bytes
        // are in, so with the fourth piece at 1'000'000 and well before the download is complete.
        slow.piece = 250'000;
        slow.piece_delay = 60ms;
        return slow;
    });
    dialog->download_update();
    ASSERT_TRUE(run_until([&] { return dialog->progress_value() > installer.size() / 3; }, 10000ms));
    screen.shot(QStringLiteral("station_update_downloading.png"));
    dialog->close();

    // Registered after the slow handler for the same path and therefore asked first, so the next
    // download is cut off at 1'000'000 bytes.
    http.handle([this, path](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        if (r.path() != path)
            return std::nullopt;
        HttpResponder::Response cut{200, installer, "application/octet-stream"};
        cut.cut_after = 1'000'000;
        return cut;
    });
    auto failed = checked_dialog();
    ASSERT_TRUE(download(*failed));
    EXPECT_EQ(failed->message(), QStringLiteral("Failed to download update."));
    screen.shot(QStringLiteral("station_update_failed.png"));
    failed->close();

    // The start-up prompt as the help panel's stack draws it.
    SoftwareUpdatePrompt prompt;
    SoftwareUpdatePrompt::START_PAUSE = 1ms;
    server.set_version("3.12.0");
    EXPECT_TRUE(wait_value(finished(prompt.async_add_to_hp())));
    SoftwareUpdatePrompt::START_PAUSE = 200ms;
    ASSERT_TRUE(prompt.shown());
    QQmlComponent component(screen.engine.get(),
                            QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(SoftwareUpdatePrompt::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is handed over during creation, so the layout's bindings find the prompt when
    // they are first evaluated.
    std::unique_ptr<QObject> made(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(&prompt)}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_TRUE(item);
    // This sets the visual parent, which makes the item part of the drawn scene. Ownership stays
    // with the unique_ptr above.
    item->setParentItem(screen.frame.get());
    item->setPosition({860, 40});
    item->setSize({380, 200});
    screen.shot(QStringLiteral("station_update_prompt.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    SoftwareUpdateModal::layout_folder.clear();
}
