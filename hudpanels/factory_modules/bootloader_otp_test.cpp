// The OTP area through both bootloader clients, against the simulated boards' OTP area with time
// that jumps: lock addresses, the checks before every write, the read-back after it, and locking.
#include "hudpanels/factory_modules/bootloader_otp.h"

#include "HC_Core/update/bootloader/async_bootloader_commands.h"
#include "HC_Core/update/bootloader/bootloader.h"
#include "in_process_older_bootloader_link.h"
#include "manual_bootloader_clock.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "task_outcome.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Write Memory command byte of the bootloader protocol; on the wire it is followed by its
// complement, hence "31CE" in the expected traffic below.
constexpr std::uint8_t WRITE = 0x31;

// One simulated board with the live client and the OTP code stacked on it. Members are built in
// declaration order and most hold a reference to an earlier one, so bus and clock must stay before
// link, link before bootloader, and memory before otp.
struct Rig {
    Rig()
    {
        qt_test_app();
        // The clock learns from the link when the next bytes arrive, so waiting can jump there
        // instead of using real time.
        clock.add_event_source([this] { return link.next_arrival(); });
    }
    SimulatedBootloaderBus bus;
    SimulatedBootloaderBoard &board = bus.link_board();
    ManualBootloaderClock clock;
    InProcessBootloaderLink link{bus, clock};
    Bootloader bootloader{link, clock};
    LiveOtpMemory memory{bootloader};
    // Read through the lambda at each check, so a test can switch it off after otp has been built.
    bool factory_mode = true;
    Bootloader_OTP otp{memory, [this] { return factory_mode; }};

    // Counts the write commands the board has received; 0 after a refusal shows that the refusal
    // came before any write was sent.
    int writes_sent() const { return int(board.commands.count(WRITE)); }
};

// The length is given because the text holds zero bytes: without it QByteArray would stop after
// "RU2708", at 6 bytes instead of 19.
QByteArray record() { return QByteArray("RU2708\0\0\x01\x02\x03\0\x65\x4F\x1A\x80\x0A\xF0\x01", 19); }

TEST(BootloaderOtp, BlockAndLockAddresses)
{
    // Block 5 as an example: its start is 0x1FFF7800 + 5 * 32 = 0x1FFF78A0, its lock byte
    // 0x1FFF7A00 + 5, and its lock word 0x1FFF7A00 + 4 * (5 / 4) = 0x1FFF7A04.
    const struct {
        int block;
        std::uint32_t start, lock_byte, lock_word;
    } cases[] = {
        {0, 0x1FFF7800, 0x1FFF7A00, 0x1FFF7A00},
        {3, 0x1FFF7860, 0x1FFF7A03, 0x1FFF7A00},
        {5, 0x1FFF78A0, 0x1FFF7A05, 0x1FFF7A04},
        {15, 0x1FFF79E0, 0x1FFF7A0F, 0x1FFF7A0C},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(Bootloader_OTP::get_address_from_block_index(c.block), c.start);
        EXPECT_EQ(Bootloader_OTP::get_lock_address_from_block_index(c.block), c.lock_byte);
        EXPECT_EQ(Bootloader_OTP::get_lock_word_address(c.block), c.lock_word);
        // The flash map's table names the same bytes.
        EXPECT_EQ(OTP_BLOCKS()[16 + c.block].address, c.lock_byte);
    }
    // The first index past each end of the range; reaching ADD_FAILURE means that nothing was
    // thrown.
    for (int bad : {16, -1}) {
        try {
            Bootloader_OTP::get_address_from_block_index(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range &e) {
            EXPECT_STREQ(e.what(), "Block index must be between 0 and 15 inclusive.");
        }
    }
}

TEST(BootloaderOtp, WriteReadBackAndLockTouchOnlyTheirBlock)
{
    Rig r;
    wait_value(finished(r.otp.write(5, 0, record(), true)));
    // The record takes 19 of the 32 bytes, so the other 13 must still read as erased.
    EXPECT_EQ(r.board.otp_block(5), record() + QByteArray(13, '\xFF'));
    wait_value(finished(r.otp.lock_block(5)));
    // Block 5's lock is byte 1 of the word at 0x1FFF7A04; the word's other bytes stay free.
    EXPECT_EQ(r.board.otp_lock(5), 0x00);
    for (int b = 0; b < 16; ++b)
        if (b != 5)
            EXPECT_EQ(r.board.otp_lock(b), 0xFF) << b;
    // The lock word's write, then the read of the lock byte alone.
    QStringList writes;
    for (const auto &w : r.link.writes)
        writes << QString::fromLatin1(w.bytes.toHex().toUpper());
    // The first three entries are the lock write: command, address with its XOR checksum, then 03
    // (length minus one), the word FF 00 FF FF and its checksum FC. The last three read back one
    // byte at 0x1FFF7A05, where 00 is again length minus one.
    EXPECT_EQ(writes.mid(writes.size() - 6),
              QStringList({"31CE", "1FFF7A049E", "03FF00FFFFFC", "11EE", "1FFF7A059F", "00FF"}));
    EXPECT_EQ(wait_value(r.otp.read_lock_bytes()).toHex(), "ffffffffff00ffffffffffffffffffff");
    EXPECT_EQ(wait_value(r.otp.read_block(5, 0, 19)), record());
}

// Every refusal happens before the first write command, and leaves the area as it was.
TEST(BootloaderOtp, RefusalsWriteNothing)
{
    struct Case {
        const char *name;
        std::function<void(Rig &)> prepare;
        int offset;
        QByteArray data;
        bool whole_block;
        const char *says;
    };
    // Each case is run against block 2, whose lock byte is at 0x200 + 2 and whose data starts at 2
    // * 32. Byte 30 lies past the 19-byte record and refuses only because whole_block is set; the
    // field case covers bytes 8 to 10 and so meets the written byte 9.
    const Case cases[] = {
        {"locked block", [](Rig &r) { r.board.otp[0x200 + 2] = 0x00; }, 0, record(), true, "is locked"},
        {"a byte of the block written before", [](Rig &r) { r.board.otp[2 * 32 + 30] = 0x7F; }, 0, record(), true,
         "byte 30 is 0x7F"},
        {"a field over written bytes", [](Rig &r) { r.board.otp[2 * 32 + 9] = 0x01; }, 8, "\x01\x02\x03", false,
         "byte 9 is 0x01"},
        {"factory mode off", [](Rig &r) { r.factory_mode = false; }, 0, record(), true, "Factory mode is off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.prepare(r);
        // Taken after prepare, so the comparison at the end sees only what the write itself
        // changed.
        const QByteArray before = r.board.otp;
        const auto outcome = wait_outcome(finished(r.otp.write(2, c.offset, c.data, c.whole_block)));
        const auto refused = outcome.error_as<OtpRefused>();
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(c.says), std::string::npos) << *refused;
        EXPECT_EQ(r.writes_sent(), 0);
        EXPECT_EQ(r.board.otp, before);
    }
    {
        SCOPED_TRACE("a field beside written bytes is allowed");
        Rig r;
        r.board.otp[2 * 32 + 0] = 'R';
        // Byte 0 is written but bytes 8 to 10 are empty; with whole_block false only those three
        // are checked.
        wait_value(finished(r.otp.write(2, 8, "\x01\x02\x03", false)));
        EXPECT_EQ(r.board.otp.mid(2 * 32 + 8, 3), "\x01\x02\x03");
    }
    {
        SCOPED_TRACE("locking a locked block");
        Rig r;
        r.board.otp[0x200 + 7] = 0x00;
        const auto outcome = wait_outcome(finished(r.otp.lock_block(7)));
        EXPECT_TRUE(outcome.error_as<OtpRefused>());
        EXPECT_EQ(r.writes_sent(), 0);
    }
}

TEST(BootloaderOtp, FailuresAfterWritingAreReported)
{
    {
        SCOPED_TRACE("a write that programs only part of its bytes");
        Rig r;
        r.board.partial_write_bytes = 10;
        const auto outcome = wait_outcome(finished(r.otp.write(4, 0, record(), true)));
        const auto failed = outcome.error_as<OtpError>();
        ASSERT_TRUE(failed);
        // The plain OtpError matters here: OtpRefused would tell the caller that nothing had been
        // written, while 10 bytes already are.
        EXPECT_FALSE(outcome.error_as<OtpRefused>());
        EXPECT_NE(failed->find("reads back"), std::string::npos) << *failed;
        EXPECT_EQ(r.board.otp_lock(4), 0xFF);
    }
    {
        SCOPED_TRACE("the lock write refused");
        Rig r;
        // Only lock writes are refused, so the record itself still goes in and the failure belongs
        // to lock_block alone.
        r.board.nack_lock_writes = true;
        wait_value(finished(r.otp.write(4, 0, record(), true)));
        const auto outcome = wait_outcome(finished(r.otp.lock_block(4)));
        const auto failed = outcome.error_as<OtpError>();
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->find("NACK"), std::string::npos) << *failed;
        EXPECT_EQ(r.board.otp_lock(4), 0xFF);
    }
    {
        SCOPED_TRACE("a lock byte that does not clear");
        Rig r;
        r.board.partial_write_bytes = 1; // only byte 0 of the word (block 4's is byte 0 of the next)
        const auto outcome = wait_outcome(finished(r.otp.lock_block(5)));
        const auto failed = outcome.error_as<OtpError>();
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->find("not 0x00"), std::string::npos) << *failed;
        EXPECT_EQ(r.board.otp_lock(5), 0xFF);
    }
}

// The identity panel's older command layer reaches the same area with the same checks.
using OlderLink = InProcessOlderBootloaderLink;

TEST(BootloaderOtp, OlderCommandLayer)
{
    Rig r;
    // The older client runs over the same link and clock as the rig, so both layers reach the same
    // simulated board.
    OlderLink older{r.link};
    async_bootloader::Bootloader client{older, r.clock};
    OlderOtpMemory memory{*client.commands};
    Bootloader_OTP otp{memory, [] { return true; }};
    wait_value(finished(otp.write(9, 0, record(), true)));
    wait_value(finished(otp.lock_block(9)));
    EXPECT_EQ(r.board.otp_block(9).left(19), record());
    EXPECT_EQ(r.board.otp_lock(9), 0x00);
    // Byte 19 is the first one after the record and still empty, so this refusal can only come
    // from the lock.
    const auto again = wait_outcome(finished(otp.write(9, 19, "\x01", false)));
    EXPECT_TRUE(again.error_as<OtpRefused>());
}

} // namespace
