// The board identity panel's body against the simulated boards' OTP area (in-process, time that
// jumps) and register workbooks written here: the exact record, the block lock, the register row,
// and every refusal and failure leaving the area as it was.
#include "hudpanels/factory_modules/otp_setup.h"

#include "in_process_older_bootloader_link.h"
#include "mac_register_workbook.h"
#include "manual_bootloader_clock.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Command code that writes_sent() counts in the board's log, and that the failed-save test waits
// for before it moves the folder.
constexpr std::uint8_t WRITE = 0x31;
// Chosen as the fixed time of each record: its four bytes, 65 4F 1A 80, are spelled out in
// expected_record(), so a change here must be made there too.
constexpr qint64 NOW = 0x654F1A80;

using OlderLink = InProcessOlderBootloaderLink;

// The members are public because the tables of cases below hold lambdas that reach into the
// fixture through a reference to it. Some tests also call SetUp() and TearDown() themselves, once
// per case, so both must stand being run repeatedly on the same bus and board.
class OtpSetupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        qt_test_app();
        clock.add_event_source([this] { return link.next_arrival(); });
        // These two hooks are static, shared by all OtpSetup objects in the process, so they are
        // set before the object is built and must be taken back in TearDown().
        OtpSetup::now_seconds = [] { return NOW; };
        OtpSetup::factory_mode_check = [this] { return factory_mode; };
        ASSERT_TRUE(dir.isValid());
        register_path = dir.filePath(QStringLiteral("mac.xlsx"));
        // The register starts with the pair 0-0 taken, so the first free pair a test is offered is
        // 0-1.
        book.rows = {register_row(0, 0, MacAddressRegistryManager::ZVL_MAC_ADDRESS)};
        book.write(register_path);
        setup = std::make_unique<OtpSetup>(older, clock);
    }
    void TearDown() override
    {
        // The setup is destroyed while its hooks still work. They are then cleared, because one of
        // them captures this fixture and would otherwise point at a dead object in the next test.
        setup.reset();
        OtpSetup::now_seconds = nullptr;
        OtpSetup::factory_mode_check = nullptr;
    }

    // The identity fields as an operator sets them, the register open and the blocks checked.
    void ready(bool with_register = true)
    {
        setup->set_model_name(QStringLiteral("RU2708"));
        setup->set_rev_major(QStringLiteral("1"));
        setup->set_rev_sub_major(QStringLiteral("2"));
        setup->set_rev_minor(QStringLiteral("3"));
        setup->set_control_restricted(true);
        if (with_register)
            ASSERT_TRUE(setup->registry().on_file_select(register_path)) << setup->registry().last_error().toStdString();
        // A write needs a block that a check has read, so the check comes last and leaves the
        // first free block selected.
        ASSERT_TRUE(wait_value(setup->check_opt_blocks_task()));
    }
    bool write() { return wait_value(setup->write_otp()); }
    int writes_sent() const { return int(board.commands.count(WRITE)); }
    QString console() const { return setup->console()->text(); }

    TempHome home;
    QTemporaryDir dir;
    QString register_path;
    RegisterBook book;
    SimulatedBootloaderBus bus;
    // A reference into the bus, so it has to be declared after it.
    SimulatedBootloaderBoard &board = bus.link_board();
    ManualBootloaderClock clock;
    InProcessBootloaderLink link{bus, clock};
    OlderLink older{link};
    bool factory_mode = true;
    std::unique_ptr<OtpSetup> setup;
};

// Builds the 19 bytes a written block starts with: 8 of name padded with zeros, 3 of revision, a
// zero, 4 of time with the high byte first, the two MAC bytes e and f, and the control-restricted
// flag.
QByteArray expected_record(const QByteArray &name8, std::uint8_t e, std::uint8_t f)
{
    QByteArray r = name8;
    // The explicit length keeps the trailing zero, at which a plain C string would end.
    r += QByteArray("\x01\x02\x03\x00", 4);
    r += QByteArray("\x65\x4F\x1A\x80", 4);
    r += char(e);
    r += char(f);
    r += char(1);
    return r;
}

TEST_F(OtpSetupTest, TheFirstFreeBlockGetsTheRecordTheLockAndOneRegisterRow)
{
    board.otp[0x200 + 0] = 0x00; // blocks 0 and 1 were used before
    board.otp[0x200 + 1] = 0x00;
    ready();
    EXPECT_EQ(setup->block_index(), 2);
    EXPECT_EQ(setup->block_status(0), OtpSetup::BlockStatus::Locked);
    EXPECT_EQ(setup->block_status(2), OtpSetup::BlockStatus::Free);
    // The register hands out the next free pair.
    EXPECT_EQ(setup->mac_5(), 0);
    EXPECT_EQ(setup->mac_6(), 1);

    setup->open_otp_write_popup();
    auto *popup = qobject_cast<OTPWritePopup *>(setup->popup());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->model(), QStringLiteral("RU2708"));
    EXPECT_EQ(popup->revision(), QStringLiteral("1.2.3"));
    EXPECT_EQ(popup->mac(), QStringLiteral("0-1"));
    EXPECT_EQ(popup->control_restricted(), QStringLiteral("1"));
    // 16 blocks less the two used ones.
    EXPECT_EQ(popup->tries_remaining(), 14);
    EXPECT_TRUE(popup->warning().isEmpty());

    ASSERT_TRUE(write()) << console().toStdString();
    EXPECT_EQ(board.otp_block(2).left(19), expected_record(QByteArray("RU2708\0\0", 8), 0, 1));
    // A block is 32 bytes; the 13 after the record must stay erased.
    EXPECT_EQ(board.otp_block(2).mid(19), QByteArray(13, '\xFF'));
    EXPECT_EQ(board.otp_lock(2), 0x00);
    EXPECT_EQ(board.otp_lock(3), 0xFF);
    EXPECT_TRUE(console().contains(QStringLiteral("Write and lock to OTP successful.")));
    EXPECT_TRUE(console().contains(QStringLiteral("Save to workbook successful.")));
    EXPECT_EQ(setup->block_status(2), OtpSetup::BlockStatus::Locked);
    EXPECT_FALSE(setup->busy());

    // A second manager reads the workbook from disk, so this proves what was saved and not what
    // the panel holds in memory.
    MacAddressRegistryManager reread;
    ASSERT_TRUE(reread.on_file_select(register_path));
    ASSERT_EQ(reread.entries().size(), 2u);
    // The last two bytes are the pair 0-1 that the popup showed; the rest is the fixed part of the
    // address.
    EXPECT_EQ(reread.entries().back().mac_text(), QStringLiteral("02-5A-56-4C-00-01"));
    EXPECT_EQ(reread.entries().back().timestamp, NOW);
    // And the next board is offered the next pair.
    EXPECT_EQ(setup->mac_6(), 2);

    // Reading the block back shows the same record.
    wait_value(setup->read_otp_task());
    EXPECT_TRUE(console().contains(QStringLiteral(" - Model: RU2708")));
    EXPECT_TRUE(console().contains(QStringLiteral(" - Elec V.: 1.2.3")));
    EXPECT_TRUE(console().contains(QStringLiteral(" - Timestamp: %1").arg(NOW)));
    EXPECT_TRUE(console().contains(QStringLiteral(" - MAC: ...-0- 1")));
}

TEST_F(OtpSetupTest, RecordEdgeCases)
{
    const struct {
        const char *name;
        QString model;
        int locked_before; // blocks 0 .. n-1 used before
        bool written;
        QByteArray name8;
    } cases[] = {
        {"an 8-character name is written whole", QStringLiteral("ABCDEFGH"), 0, true, "ABCDEFGH"},
        {"a 9-character name is refused", QStringLiteral("ABCDEFGHI"), 0, false, {}},
        {"a name outside ASCII is refused", QStringLiteral("R\u00dc2708"), 0, false, {}},
        {"block 5 locks byte 1 of the word at 0x1FFF7A04", QStringLiteral("ABC"), 5, true, QByteArray("ABC\0\0\0\0\0", 8)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh OtpSetup and a rewritten workbook. The simulated board is not
        // rebuilt, which is why the end of the loop wipes it.
        SetUp();
        for (int b = 0; b < c.locked_before; ++b)
            board.otp[0x200 + b] = 0x00;
        // No register is opened, so these writes depend on the record's own rules alone.
        ready(false);
        setup->set_model_name(c.model);
        // Taken after the lock bytes were prepared, so the comparison shows what write() did.
        const QByteArray before = board.otp;
        EXPECT_EQ(write(), c.written) << console().toStdString();
        if (c.written) {
            const int block = c.locked_before;
            // Not RU2708: no MAC bytes. Byte 11 is 0 and the time is big-endian.
            EXPECT_EQ(board.otp_block(block).left(19), expected_record(c.name8, 0, 0));
            // Checks the neighbours as well as the block itself. Lock bytes sit four to a word, so
            // block 5 is byte 1 of the word for blocks 4 to 7: bytes 4 and 5 must read 0x00 here
            // while 6 and 7 stay 0xFF.
            for (int b = 0; b < 16; ++b)
                EXPECT_EQ(board.otp_lock(b), b <= block ? 0x00 : 0xFF) << b;
        } else {
            EXPECT_EQ(board.otp, before);
            EXPECT_EQ(writes_sent(), 0);
            EXPECT_TRUE(console().contains(QStringLiteral("Error: Board name must")));
        }
        EXPECT_FALSE(setup->busy());
        TearDown();
        // Back to the erased state, with the command log emptied so that writes_sent() counts from
        // zero in the next case.
        board.otp.fill(char(0xFF));
        board.commands.clear();
    }
}

// Refused writes send no write command and leave the area as it was, saying why.
TEST_F(OtpSetupTest, RefusedWritesWriteNothing)
{
    const struct {
        const char *name;
        std::function<void(OtpSetupTest &)> prepare;
        const char *says;
    } cases[] = {
        {"a block the check read as locked", [](OtpSetupTest &t) {
             // The check runs again so that the panel knows of the lock, then block 4 is chosen by
             // hand, since the check itself selects a free one. The next case leaves out the
             // second check, so there the lock must be found at writing time.
             t.board.otp[0x200 + 4] = 0x00;
             wait_value(t.setup->check_opt_blocks_task());
             t.setup->on_opt_value(4);
         }, "is locked"},
        {"a block locked since the check", [](OtpSetupTest &t) { t.board.otp[0x200 + 0] = 0x00; }, "is locked"},
        {"a free block holding bytes", [](OtpSetupTest &t) { t.board.otp[20] = 0x00; }, "is not empty"},
        {"a pair another station took meanwhile", [](OtpSetupTest &t) {
             // The pair 0-1 is the one already offered to this panel. The file changes after the
             // panel opened it, so the refusal requires the register to be read again before the
             // write.
             t.book.rows.push_back(register_row(0, 1, MacAddressRegistryManager::ZVL_MAC_ADDRESS));
             t.book.write(t.register_path);
         }, "already in the register"},
        {"factory mode switched off", [](OtpSetupTest &t) { t.factory_mode = false; }, "Factory mode is off"},
        // Last: it leaves the bus relaying.
        {"a block no check has read", [](OtpSetupTest &t) {
             // ready() has read block 3, yet after the switch to relaying that reading no longer
             // counts.
             t.setup->on_opt_value(3);
             wait_value(t.setup->passthrough_task(true)); // another board may answer now
         },
         "has not been read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ready();
        c.prepare(*this);
        // Taken after the preparation, which itself changes the area in some cases.
        const QByteArray before = board.otp;
        EXPECT_FALSE(write());
        EXPECT_EQ(writes_sent(), 0);
        EXPECT_EQ(board.otp, before);
        EXPECT_TRUE(console().contains(QLatin1String(c.says))) << console().toStdString();
        EXPECT_FALSE(console().contains(QStringLiteral("OTP successful")));
        EXPECT_FALSE(setup->busy());
        MacAddressRegistryManager reread;
        ASSERT_TRUE(reread.on_file_select(register_path));
        // Compared with the rows of the book, not with 1, because the case of the other station
        // leaves two rows in the file.
        EXPECT_EQ(reread.entries().size(), book.rows.size());
        TearDown();
        board.otp.fill(char(0xFF));
        board.commands.clear();
        // SetUp() does not touch this flag, so the case that turned it off must not leak into the
        // next one.
        factory_mode = true;
        book.rows = {register_row(0, 0, MacAddressRegistryManager::ZVL_MAC_ADDRESS)};
    }
}

TEST_F(OtpSetupTest, FailuresAfterWritingReportFailureAndLeaveTheBlockUnlocked)
{
    const struct {
        const char *name;
        std::function<void(SimulatedBootloaderBoard &)> fault;
        const char *says;
    } cases[] = {
        {"the lock write is refused", [](SimulatedBootloaderBoard &b) { b.nack_lock_writes = true; }, "NACK"},
        {"the record reads back short", [](SimulatedBootloaderBoard &b) { b.partial_write_bytes = 12; }, "reads back"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ready();
        // The fault is set after ready(), so the check passes and the failure falls in the write.
        c.fault(board);
        EXPECT_FALSE(write());
        EXPECT_EQ(board.otp_lock(0), 0xFF);
        EXPECT_TRUE(console().contains(QLatin1String(c.says))) << console().toStdString();
        EXPECT_FALSE(console().contains(QStringLiteral("Write and lock to OTP successful.")));
        // The block must be read again before anything else is written to it.
        EXPECT_EQ(setup->block_status(0), OtpSetup::BlockStatus::Unread);
        MacAddressRegistryManager reread;
        ASSERT_TRUE(reread.on_file_select(register_path));
        // The register gets its row after the block is locked: a failed lock or read-back leaves
        // the single row from SetUp(), and the pair stays free.
        EXPECT_EQ(reread.entries().size(), 1u);
        TearDown();
        board.nack_lock_writes = false;
        // An optional, so resetting it means no limit, where 0 would still be a value.
        board.partial_write_bytes.reset();
        board.otp.fill(char(0xFF));
        board.commands.clear();
    }
}

// A register that cannot be saved keeps the board's entry pending: the pair is never offered
// again, and the next chance saves it.
TEST_F(OtpSetupTest, AFailedSaveNeverOffersThePairAgain)
{
    // The workbook gets a folder of its own, which can be moved away without touching the rest of
    // the temporary directory.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    register_path = dir.filePath(QStringLiteral("folder/mac.xlsx"));
    book.write(register_path);
    ready();
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString aside = dir.filePath(QStringLiteral("aside"));
    // The folder goes while the board is programmed (root ignores permissions).
    board.on_command = [&](SimulatedBootloaderBoard &, std::uint8_t code) {
        // Acts on the first write command alone: once the folder has been moved aside, later
        // commands pass through.
        if (code != WRITE || QFileInfo(aside).exists())
            return;
        QDir().rename(folder, aside);
        // A plain file takes the folder's name, so the path to the workbook cannot be opened or
        // created again.
        QFile blocker(folder);
        blocker.open(QIODevice::WriteOnly);
    };
    // The board was programmed and locked, so the write counts as a success even though the
    // register was not saved; the warning is what tells the operator.
    ASSERT_TRUE(write()) << console().toStdString();
    EXPECT_TRUE(console().contains(QStringLiteral("WARNING SAVE TO FILE NOT SUCCESSFUL.")));
    EXPECT_EQ(setup->registry().pending().size(), 1u);
    // Pending entries count as used, which keeps 0-1 from being offered to the next board.
    EXPECT_TRUE(setup->registry().is_used(0, 1));
    EXPECT_NE(setup->mac_6(), std::optional<int>(1));

    board.on_command = nullptr;
    // The blocking file has to go first, or the rename would find the name taken.
    QFile::remove(folder);
    QDir().rename(aside, folder);
    setup->reload_registry();
    EXPECT_TRUE(setup->registry().pending().empty());
    EXPECT_EQ(setup->mac_6(), 2);
    MacAddressRegistryManager reread;
    ASSERT_TRUE(reread.on_file_select(register_path));
    ASSERT_EQ(reread.entries().size(), 2u);
    EXPECT_EQ(reread.entries().back().mac_f(), 1);
}

TEST_F(OtpSetupTest, FieldRulesAndPopupWarnings)
{
    // The first MAC field stops at 15 and the second at 255: 40 becomes 15 and 300 becomes 255.
    // Negative numbers and text leave the field empty, which is different from 0.
    setup->set_mac_5(QStringLiteral("40"));
    setup->set_mac_6(QStringLiteral("300"));
    EXPECT_EQ(setup->mac_5(), 15);
    EXPECT_EQ(setup->mac_6(), 255);
    setup->set_mac_5(QStringLiteral("-1"));
    EXPECT_FALSE(setup->mac_5());
    setup->set_mac_5(QStringLiteral("x"));
    EXPECT_FALSE(setup->mac_5());
    setup->set_rev_major(QStringLiteral("12"));
    // A revision part of two digits is not taken; the field reads 0.
    EXPECT_EQ(setup->rev_major_text(), QStringLiteral("0"));
    // An empty revision part must keep the confirmation from opening at all, with the reason on
    // the console.
    setup->set_rev_minor(QString());
    setup->open_otp_write_popup();
    EXPECT_FALSE(setup->popup());
    EXPECT_TRUE(console().contains(QStringLiteral("Error: Invalid electrical revision")));
    setup->set_rev_minor(QStringLiteral("0"));

    // MAC bytes without a register: the warning that nothing checks them.
    setup->set_mac_5(QStringLiteral("1"));
    setup->open_otp_write_popup();
    ASSERT_TRUE(setup->popup());
    EXPECT_TRUE(qobject_cast<OTPWritePopup *>(setup->popup())->warning().contains(QStringLiteral("YOUR PROGRAMMED MAC ADDRESS IS NOT BEING CHECKED")));
    setup->close_popup();

    // Another model clears the MAC bytes.
    setup->set_model_name(QStringLiteral("VU2703"));
    EXPECT_EQ(setup->mac_5(), 0);
    EXPECT_EQ(setup->mac_6(), 0);

    // A register open and a pair it holds: the in-use warning.
    ASSERT_TRUE(setup->registry().on_file_select(register_path));
    setup->set_model_name(QStringLiteral("RU2708"));
    // SetUp() put 0-0 in the workbook, so typing it by hand makes a pair that is in use. The
    // confirmation still opens: it warns, and the refusal is left to the write.
    setup->set_mac_5(QStringLiteral("0"));
    setup->set_mac_6(QStringLiteral("0"));
    EXPECT_EQ(setup->mac_colour(), QColor::fromRgbF(0.5, 0, 0, 1));
    setup->open_otp_write_popup();
    ASSERT_TRUE(setup->popup());
    // Compared whole: with a register open, the text about unchecked addresses must be gone.
    EXPECT_EQ(qobject_cast<OTPWritePopup *>(setup->popup())->warning(), QStringLiteral("WARNING MAC ADDRESS IS IN USE."));
    EXPECT_TRUE(console().contains(QStringLiteral("WARNING mac_address is in use")));
}

} // namespace
