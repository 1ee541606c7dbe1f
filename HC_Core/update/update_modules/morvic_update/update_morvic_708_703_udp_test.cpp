// The batch firmware update through the on-board computer: a real arm on the memory-board bus
// through the connection server child, openssh's server on 127.0.0.1 as its computer, and the
// base device playing the arm's batch flashing.
#include "HC_Core/update/update_modules/morvic_update/update_morvic_708_703_udp.h"

#include "HC_Core/sending_switch.h"
#include "HC_Core/update/onboard/host_key_question.h"
#include "onboard_arm_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace update_defines;
using Runner = UpdateMorvic708703Udp;

namespace {

// The accepted names cover a two-digit part, an upper-case "V" with a second dot, and an earlier
// "v" in the name. The refused ones have too few or too many parts, a value above 255, a sign, a
// trailing letter or an empty part.
TEST(MorvicBatchVersionTest, VersionDigitsComeFromTheNameOrNotAtAll)
{
    const struct {
        const char *name;
        std::optional<std::array<int, 3>> digits;
    } cases[] = {
        {"/images/HS2_703_v1_4_10.hex", std::array<int, 3>{1, 4, 10}},
        {"HS2_708_V0_1_2.release.hex", std::array<int, 3>{0, 1, 2}},
        {"vu2_703_dev_v255_0_7.hex", std::array<int, 3>{255, 0, 7}},
        {"HS2_703.hex", std::nullopt},
        {"HS2_703_v1_2.hex", std::nullopt},
        {"HS2_703_v1_2_3_4.hex", std::nullopt},
        // A byte of the batch packet holds no more.
        {"HS2_703_v1_2_256.hex", std::nullopt},
        {"HS2_703_v1_-2_3.hex", std::nullopt},
        {"HS2_703_v1_2_3b.hex", std::nullopt},
        {"HS2_703_v1__3.hex", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Runner::version_digits(QString::fromLatin1(c.name)), c.digits);
    }
}

// Adds a recorder to the arm fixture: runners built through runner() leave their status lines and
// per-board percentages in the two members below, where a test compares them after the run.
class MorvicBatchUpdateTest : public OnboardArmTest {
protected:
    // The connections are made after construction, so nothing the constructor emits is recorded.
    // They write into the fixture, and a test that builds several runners must clear the records
    // itself if it wants them apart.
    std::unique_ptr<Runner> runner(UpdateSet set)
    {
        auto r = std::make_unique<Runner>(*arm, std::move(set));
        QObject::connect(r.get(), &UpdateBase::status_msg_changed, [this](const QString &t) { messages << t; });
        QObject::connect(r.get(), &UpdateBase::on_child_status_percentage,
                         [this](int id, double p) { children[id] = p; });
        return r;
    }
    // Reduces the recorded batch packets to pairs of board number and operation, so that {708, 3}
    // stands for a WRITE_AND_WAIT to the 708 board.
    std::vector<std::pair<int, int>> board_operations() const
    {
        std::vector<std::pair<int, int>> out;
        for (const Operation &o : operations)
            out.emplace_back(o.board, o.operation);
        return out;
    }
    // An empty string stands for no error, so a comparison fails with readable output instead of
    // reading from an empty list.
    static QString last_error(const UpdateBase &r)
    {
        return r.status_errors().isEmpty() ? QString() : r.status_errors().back();
    }

    // Status lines in the order they were shown, repeats included.
    QStringList messages;
    // Holds the latest percentage for each device id; earlier values are overwritten.
    std::map<int, double> children;
};

// Covers a missing mandatory image and a product of the wrong class, then checks the packets and
// the device order of a set that is accepted.
TEST_F(MorvicBatchUpdateTest, TheConstructorRefusesWhatItCannotUpdate)
{
    UpdateSet no_703 = batch_set();
    no_703.erase(HS2_703_STR);
    EXPECT_EQ(Runner(*arm, no_703).status_errors(),
              QStringList{QStringLiteral("Could not detect all update files. Please try another folder.")});

    HSProduct &grabber = make<HSProduct>("ProductMorvic2RotatingGrabber", link);
    EXPECT_EQ(Runner(grabber, batch_set()).status_errors(),
              QStringList{QStringLiteral("UDP connection not supported. Please use a serial connection.")});

    const Runner good(*arm, batch_set());
    EXPECT_TRUE(good.usable());
    // The 708 board 13 comes first, then the 703 joints 1 to 7, then the 711 board 12, which is
    // the order of flashing and therefore of the progress bar.
    EXPECT_EQ(good.update_device_id_list(), (QList<int>{13, 1, 2, 3, 4, 5, 6, 7, 12}));
    // Read in groups: board number 7, 0, 3, image version 1, 4, 10, devices 1 to 7, then operation
    // and status, both 0 because nothing has been sent.
    EXPECT_EQ(good.batch_packet(HS2_703_STR), (Runner::BatchPacket{7, 0, 3, 1, 4, 10, 1, 7, 0, 0}));
    EXPECT_EQ(good.batch_packet(HS2_708_STR), (Runner::BatchPacket{7, 0, 8, 1, 2, 3, 13, 13, 0, 0}));
    EXPECT_EQ(good.batch_packet(HS2_711_STR), (Runner::BatchPacket{7, 1, 1, 2, 0, 1, 12, 12, 0, 0}));
}

TEST_F(MorvicBatchUpdateTest, AnImageWithoutVersionDigitsStopsTheRunnerBeforeAnyUpload)
{
    // 300 has three digits but exceeds a byte, so the name passes the length test and fails the
    // range test.
    auto r = runner(batch_set(true, QStringLiteral("v1_2_300")));
    EXPECT_FALSE(r->usable());
    EXPECT_TRUE(last_error(*r).contains(QLatin1String("HS2_708_v1_2_300.hex"))) << last_error(*r).toStdString();
    // Running a refused runner must return false without opening a session, which the empty folder
    // and the empty operation list confirm.
    EXPECT_FALSE(run(*r));
    EXPECT_TRUE(uploaded().isEmpty());
    EXPECT_TRUE(operations.empty());
    expect_sending_back();
}

// The arm's reports, one at a time, for a wait on boards 1, 2, 3 (of 13, 1, 2, 3).
TEST_F(MorvicBatchUpdateTest, ReportTable)
{
    UpdateSet set = batch_set(false);
    // Three joints instead of seven, so with board 13 in front the device list has four entries
    // and each board is worth 25 percent.
    set[HS2_703_STR].second = {1, 2, 3};
    const struct {
        const char *name;
        QList<int> report;
        bool in_progress;
        int current;
        const char *message;  // the status line it leaves (empty: none)
        std::map<int, double> children;
        const char *error;  // thrown
    } cases[] = {
        {"progress of the first board, the rest ignored", {42, 7, 9}, true, 1,
         "Uploading Firmware to device 0x01: 42%", {{1, 42}}, nullptr},
        {"first done, second current", {255, 0, 0}, true, 2, "Device 0x02: Preparing update", {{1, 100}}, nullptr},
        {"select pending", {104, 0, 0}, true, 1, "Device 0x01: Select response pending.", {}, nullptr},
        {"selected", {105, 0, 0}, true, 1, "Device 0x01: Device selected successfully.", {}, nullptr},
        {"still being written", {145, 0, 0}, true, 1, "Device 0x01: Software write in progress", {}, nullptr},
        {"unknown code", {200, 0, 0}, true, 1, "Device 0x01: status 200", {}, nullptr},
        // A board being written keeps the runner, whatever the others say.
        {"written while the others are done", {145, 255, 255}, true, 1, "Device 0x01: Software write in progress",
         {{2, 100}, {3, 100}}, nullptr},
        {"all done", {255, 255, 255}, false, 3, "", {{1, 100}, {2, 100}, {3, 100}}, nullptr},
        {"write error", {255, 141, 0}, true, 2, "", {{1, 100}}, "Device 0x02, Could not write software. No response."},
        {"firmware missing", {180, 0, 0}, true, 1, "", {}, "Device 0x01, Update could not be started. Firmware not found."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each row starts without a current board, so the expected board depends
        // on that row's report alone.
        auto r = runner(set);
        messages.clear();
        children.clear();
        bool in_progress = true;
        QString thrown;
        try {
            in_progress = r->take_report({1, 2, 3}, c.report);
        } catch (const BootloaderException &e) {
            thrown = e.message();
        }
        EXPECT_EQ(thrown, c.error ? QString::fromLatin1(c.error) : QString());
        // After a throw there is no return value to compare, so rows with an error check only the
        // text; their other columns are not tested.
        if (c.error)
            continue;
        EXPECT_EQ(in_progress, c.in_progress);
        EXPECT_EQ(r->current_board(), c.current);
        EXPECT_EQ(messages.isEmpty() ? QString() : messages.back(), QString::fromLatin1(c.message));
        EXPECT_EQ(children, c.children);
    }

    // The percentage: board 1 is the second of four, so 42 % of it is floor(25 * 1.42).
    auto r = runner(set);
    r->take_report({1, 2, 3}, {42, 0, 0});
    EXPECT_EQ(r->status_percentage(), 35);
    // Board 1 is now done, which ends the second quarter: the larger of 35 and floor(25 * 2) is
    // 50.
    r->take_report({1, 2, 3}, {255, 0, 0});
    EXPECT_EQ(r->status_percentage(), 50);
}

// Follows a set with all three board types from upload to start: the files on the computer, the
// order of the commands, the status lines and the final percentages.
TEST_F(MorvicBatchUpdateTest, AWholeBatchRunFlashesEveryBoardThroughTheComputer)
{
    // The base board takes a while: selected, written, then done; the joints one after another.
    scripts[708] = {QList<int>{105}, QList<int>{30}, std::nullopt, QList<int>{145}, QList<int>{145}, QList<int>{255}};
    scripts[703] = all_done_in_steps(7);
    auto r = runner(batch_set());
    ASSERT_TRUE(r->usable()) << r->status_errors().join('\n').toStdString();
    EXPECT_TRUE(run(*r)) << r->status_errors().join('\n').toStdString();
    EXPECT_TRUE(r->status_errors().isEmpty()) << r->status_errors().join('\n').toStdString();

    EXPECT_EQ(uploaded(), (QStringList{"HS2_703_v1_4_10.hex", "HS2_708_v1_2_3.hex", "HS2_711_v2_0_1.hex"}));
    // Compares the contents byte for byte, which goes further than the size check the runner makes
    // itself.
    for (const QString &name : uploaded()) {
        QFile local(QDir(images.path()).filePath(name)), remote(QString::fromStdString((server.firmware_folder() / name.toStdString()).string()));
        ASSERT_TRUE(local.open(QIODevice::ReadOnly) && remote.open(QIODevice::ReadOnly));
        EXPECT_EQ(local.readAll(), remote.readAll()) << name.toStdString();
    }
    // Three writes (3) in the order 708, 703, 711, then GO_AND_WAIT (5) for 711 and 703 and a
    // plain GO (4) for 708, the base board that relays the commands and so starts last.
    const std::vector<std::pair<int, int>> expected{{708, 3}, {703, 3}, {711, 3}, {711, 5}, {703, 5}, {708, 4}};
    EXPECT_EQ(board_operations(), expected);
    // Index 1 is the write of the 703 joints, whose version and id range must match their own file
    // and not that of the 708 image sent before.
    EXPECT_EQ(operations[1].version, (std::array<int, 3>{1, 4, 10}));
    EXPECT_EQ(operations[1].first, 1);
    EXPECT_EQ(operations[1].last, 7);
    // The joints' write went out only after the base board's 255, six reports in.
    ASSERT_GE(asked_before_operation.size(), 2u);
    EXPECT_GE(asked_before_operation[1], int(scripts[708].size()));

    // The first and last line of each countdown show that it runs from its full length down to 1.
    // The others come from the scripted reports and the upload.
    for (const char *text : {"Starting Acc software in 10[sec]", "Starting Acc software in 1[sec]",
                             "Starting joint software in 45[sec]", "Starting joint software in 1[sec]",
                             "Starting base software in 5[sec]", "Starting base software in 1[sec]",
                             "Device 0x0D: Device selected successfully.", "Device 0x0D: Software write in progress",
                             "Uploading Firmware to device 0x0D: 30%", "Uploading HS2_703_v1_4_10.hex to Morvic."})
        EXPECT_TRUE(messages.contains(QString::fromLatin1(text))) << text;
    // Each board has to end at 100, including those that were done while another was still
    // current.
    for (const int id : {13, 1, 2, 3, 4, 5, 6, 7, 12})
        EXPECT_EQ(children[id], 100) << id;
    EXPECT_EQ(r->status_percentage(), 100);
    EXPECT_EQ(r->status_persist_msg(), QStringLiteral("Base & Joints - UDP update complete."));
    EXPECT_EQ(r->status_warnings(), QStringList{QStringLiteral("Starting update. Do not turn off your device.")});
    expect_sending_back();
}

// Each failure must stop the sequence where it happens. The expected operations contain no 4 or 5,
// so no board is started after a failed write.
TEST_F(MorvicBatchUpdateTest, ABoardErrorOrLostReportsEndTheRunNamingTheBoardType)
{
    struct Case {
        const char *name;
        // Runs after the defaults have been restored in the loop, so a case changes only what it
        // needs and leaves nothing scripted for the next.
        std::function<void()> arrange;
        const char *error;
        std::vector<std::pair<int, int>> sent;
    };
    // In the first case joint 1 reports 255 and joint 2 reports 141, so the error names device
    // 0x02, and the 708 write has already gone out. The other two fail on the 708 board, before
    // the joints are commanded.
    const Case cases[] = {
        {"a joint that cannot be written",
         [this] { scripts[703] = {QList<int>{255, 141}}; },
         "VU2-703 firmware update failed. Device 0x02, Could not write software. No response.",
         {{708, 3}, {703, 3}}},
        {"no image on the computer", [this] { images_missing = true; },
         "HS2-708 firmware update failed. Device 0x0D, Update could not be started. Firmware not found.", {{708, 3}}},
        {"every report lost",
         [this] {
             scripts[708] = {std::nullopt};
             // Shortens the wait for this case, since the runner goes through all its attempts
             // before giving up.
             Runner::report_timeout_s = 0.01;
         },
         "HS2-708 firmware update failed. Request timed out. Do not power cycle for 5 minutes. Update may continue on "
         "arm!",
         {{708, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scripts[703] = all_done_in_steps(7);
        scripts[708] = all_done_in_steps(1);
        images_missing = false;
        operations.clear();
        reports_asked = 0;
        c.arrange();
        auto r = runner(batch_set(false));
        EXPECT_FALSE(run(*r));
        // The time-out is a static member shared by all runners, so it has to be put back before
        // the next case or test.
        Runner::report_timeout_s = 0.06;
        EXPECT_EQ(last_error(*r), QString::fromLatin1(c.error));
        EXPECT_EQ(board_operations(), c.sent);
        expect_sending_back();
        // Each attempt must send one request and the runner must stop exactly at the limit,
        // neither earlier nor one later.
        if (QLatin1String(c.name) == QLatin1String("every report lost"))
            EXPECT_EQ(reports_asked, Runner::report_attempts);
    }
}

// Covers the three ways a folder that refuses the upload can end: a repair that works, a repair
// that fails, and a repair that works but does not help.
TEST_F(MorvicBatchUpdateTest, APermissionFailureRepairsTheFolderOnce)
{
    struct Case {
        const char *name;
        // A file left in the folder makes rmdir fail, so the repair command ends with an error and
        // no second upload is tried.
        bool keep_a_file;
        // Makes the newly created folder unwritable as well, so the second upload fails in the
        // same way as the first.
        bool read_only_again;
        bool ok;
        const char *error;
    };
    const Case cases[] = {
        {"repaired", false, false, true, nullptr},
        {"a folder that cannot be removed", true, false, false, "Unable to repair the firmware folder /home/morvic/firmware"},
        {"still unwritable after the repair", false, true, false, "Unable to resolve permission error, Check diskspace"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a folder set up anew, so files uploaded by the case before cannot
        // affect the result.
        std::filesystem::remove_all(server.firmware_folder());
        server.lock_firmware_folder(c.keep_a_file);
        server.make_folders_read_only(c.read_only_again);
        operations.clear();
        auto r = runner(batch_set(false));
        EXPECT_EQ(run(*r), c.ok) << r->status_errors().join('\n').toStdString();
        server.make_folders_read_only(false);
        const QStringList errors = r->status_errors();
        // The first upload's failure is said, and the repair announced.
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.front().contains(QLatin1String("Unable to upload software."))) << errors.front().toStdString();
        if (c.ok) {
            // The error of the first upload is kept although the run succeeded, so success cannot
            // be judged from an empty error list.
            EXPECT_EQ(errors.size(), 1);
            EXPECT_EQ(uploaded(), (QStringList{"HS2_703_v1_4_10.hex", "HS2_708_v1_2_3.hex"}));
            // Two writes and two starts, for 708 and 703. More would mean that a batch had been
            // sent during the failed first attempt.
            EXPECT_EQ(operations.size(), 4u);
        } else {
            EXPECT_TRUE(errors.back().startsWith(QString::fromLatin1(c.error))) << errors.back().toStdString();
            EXPECT_TRUE(operations.empty());
        }
        expect_sending_back();
    }
}

// The arm flashes what lies in the folder: a file cut short there must never be flashed.
TEST_F(MorvicBatchUpdateTest, AnImageThatArrivedShortSendsNoBatch)
{
    // Data written to the null device is accepted and discarded, so the upload itself succeeds and
    // only the size comparison, which finds 0 bytes, can notice the loss.
    std::filesystem::create_symlink("/dev/null", server.firmware_folder() / "HS2_708_v1_2_3.hex");
    auto r = runner(batch_set(false));
    EXPECT_FALSE(run(*r));
    // The text is that of a plain upload failure, so a short file does not lead to a folder
    // repair.
    EXPECT_TRUE(last_error(*r).startsWith(QLatin1String("Firmware upload error. /home/morvic/firmware/HS2_708_v1_2_3.hex has 0 of")))
        << last_error(*r).toStdString();
    EXPECT_TRUE(operations.empty());
    expect_sending_back();
}

// Tries an unknown key and a changed key, both of which must stop the run before an upload, then
// confirms the key and expects the same update to succeed.
TEST_F(MorvicBatchUpdateTest, AComputerWhoseKeyIsNotKnownGetsNothingUntilTheOperatorConfirmsIt)
{
    const auto known_hosts = home.settings_folder() / onboard::OnboardComputerSettings::KNOWN_HOSTS_FILE;
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed key" : "unknown key");
        if (changed)
            server.write_known_hosts(known_hosts, true);
        else
            std::filesystem::remove(known_hosts);
        auto r = runner(batch_set(false));
        EXPECT_FALSE(run(*r));
        EXPECT_TRUE(last_error(*r).startsWith(QLatin1String("Firmware upload error.")));
        // The error has to show the key's fingerprint, so the operator can compare it before
        // confirming.
        EXPECT_TRUE(last_error(*r).contains(server.fingerprint())) << last_error(*r).toStdString();
        EXPECT_TRUE(uploaded().isEmpty());
        EXPECT_TRUE(operations.empty());
        expect_sending_back();
    }

    // Starts again from an unknown key, because the loop ended with a changed one on record.
    std::filesystem::remove(known_hosts);
    onboard::HostKeyQuestion question;
    EXPECT_FALSE(wait_value(question.check(QStringLiteral("127.0.0.1"))).isEmpty());
    ASSERT_EQ(question.fingerprint(), server.fingerprint());
    // An empty string is the success value here; after it the next runner can log in without
    // further questions.
    EXPECT_EQ(wait_value(question.confirm()), QString());
    auto r = runner(batch_set(false));
    EXPECT_TRUE(run(*r)) << r->status_errors().join('\n').toStdString();
    // Two files, because this set is built without the 711 image.
    EXPECT_EQ(uploaded().size(), 2);
}

} // namespace
