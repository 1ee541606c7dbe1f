/*
 * Runs the Bootloader client against simulated boards and checks the bytes it writes, the errors
 * it ends with and the time it takes. A Rig joins bus, clock, link and client; each test sets a
 * fault or a delay on a board, runs a command to its end with wait_value or failure_of, then looks
 * at the recorded writes and the board's memory. Apart from one wall-clock case the time is
 * virtual, so waits of seconds cost nothing and can be compared as exact figures. A fresh Rig for
 * a case keeps its writes and elapsed time apart from those of other cases.
 */
#include "HC_Core/update/bootloader/bootloader.h"

#include "hex_images.h"
#include "in_process_bootloader_link.h"
#include "manual_bootloader_clock.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The client on the simulated bootloader, with time that jumps instead of passing.
struct Rig {
    // The application object comes first, because the tasks are waited for on its event loop. The
    // clock is told when the link's next bytes are due, so a jump can stop at a reply instead of
    // going straight to the time-out.
    Rig()
    {
        qt_test_app();
        clock.add_event_source([this] { return link.next_arrival(); });
    }
    // The order of these members matters: they are constructed as declared, and the link takes
    // references to the bus and the clock, as the client does to the link and the clock.
    SimulatedBootloaderBus bus;
    ManualBootloaderClock clock;
    InProcessBootloaderLink link{bus, clock};
    Bootloader bootloader{link, clock};

    // One upper-case hex string per write, so a test also sees how a command was split into
    // writes, not just its bytes.
    QStringList writes() const
    {
        QStringList out;
        for (const auto &w : link.writes)
            out << QString::fromLatin1(w.bytes.toHex().toUpper());
        return out;
    }
    // Time of one write on the virtual clock, counted from zero; an index past the last write
    // throws instead of reading beyond the list.
    double at(size_t write) const { return clock.seconds(link.writes.at(write).at); }
    double elapsed() const { return clock.seconds(clock.now()); }
};

// Flattens an exception into two comparable values, so that a test can check the class of an error
// and its text after the task has gone.
struct Failure {
    std::string kind;
    QString message;
};

// The bootloader error a task ended with; kind "none" when it did not fail.
template <typename T>
Failure failure_of(QCoro::Task<T> task)
{
    const auto outcome = wait_outcome(std::move(task));
    if (!outcome.error)
        return {"none", {}};
    // The four specific classes must be caught before BootloaderException, their base, or each of
    // them would be reported as "bootloader". The std::exception handler stands apart because the
    // bootloader errors do not derive from it; "std" therefore means an error such as a refused
    // argument.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const BootloaderTimeoutException &e) {
        return {"timeout", e.message()};
    } catch (const BootloaderNACKException &e) {
        return {"nack", e.message()};
    } catch (const BootloaderUnexpectedResponseException &e) {
        return {"unexpected", e.message()};
    } catch (const BootloaderMultipleACKException &e) {
        return {"multiple", e.message()};
    } catch (const BootloaderException &e) {
        return {"bootloader", e.message()};
    } catch (const std::exception &e) {
        return {"std", QString::fromUtf8(e.what())};
    }
    return {"other", {}};
}

// Code bytes by which the simulated board is told which command to refuse, delay or ignore; each
// is also the first byte of that command's frame.
constexpr std::uint8_t WRITE = 0x31, ERASE = 0x44, SELECT = 0xB3, GET_VERSION = 0x01;

TEST(BootloaderCommands, SendTheExactBytesOfEachCommand)
{
    struct Case {
        const char *name;
        std::function<void(Rig &)> run;
        QStringList writes;
    };
    // Each row lists the complete writes in order. For one byte 0xAB at 0x08000000 they are the
    // identifier 31 CE, the address with its XOR 08, and the block 00 AB AB: length less one, the
    // byte, and 00 ^ AB. Erasing sectors 5 and 6 sends 0001 0005 0006 and the checksum 01 ^ 05 ^
    // 06 = 02.
    const Case cases[] = {
        {"start", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.start())); }, {"7F"}},
        {"write one byte",
         [](Rig &r) {
             EXPECT_TRUE(wait_value(r.bootloader.write_memory(0x08000000, QByteArray("\xAB"))));
             // The second byte still reads as erased flash, which shows that the write did not run
             // past its single byte.
             EXPECT_EQ(r.bus.link_board().read(0x08000000, 2), QByteArray("\xAB\xFF"));
         },
         {"31CE", "0800000008", "00ABAB"}},
        {"read 256 bytes",
         [](Rig &r) { EXPECT_EQ(wait_value(r.bootloader.read_memory(0x08004000, 256)), QByteArray(256, '\xFF')); },
         {"11EE", "0800400048", "FF00"}},
        {"erase two sectors", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.erase_memory({5, 6}))); },
         {"44BB", "00010005000602"}},
        {"write protect", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.write_protect({5, 6}))); },
         {"639C", "01050602"}},
        {"version, option bytes and last ACK consumed",
         [](Rig &r) {
             EXPECT_EQ(wait_value(r.bootloader.get_version()), 0x31);
             // The reply holds more than the version byte. Anything left in the buffer would mean
             // that the client returned before the exchange was over.
             EXPECT_EQ(r.link.buffered(), 0);
         },
         {"01FE"}},
        {"go",
         [](Rig &r) {
             EXPECT_TRUE(wait_value(r.bootloader.go(0x08020000)));
             EXPECT_EQ(r.bus.link_board().started_at, 0x08020000u);
         },
         {"21DE", "080200000A"}},
        {"readout protect", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.readout_protect())); }, {"827D"}},
        {"readout unprotect", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.readout_unprotect())); }, {"926D"}},
        {"write unprotect", [](Rig &r) { EXPECT_TRUE(wait_value(r.bootloader.write_unprotect())); }, {"738C"}},
        {"passthrough and stop",
         [](Rig &r) {
             EXPECT_TRUE(wait_value(r.bootloader.passthrough()));
             EXPECT_TRUE(r.bus.passthrough_active());
             EXPECT_TRUE(wait_value(r.bootloader.stop_passthrough()));
             EXPECT_FALSE(r.bus.passthrough_active());
         },
         {"A05F", "A15EA15EA15EA15E"}},
        {"select",
         [](Rig &r) {
             // The board has to be on the bus before the selection, and the passthrough open, or
             // nobody would answer for id 13. The frame carries 0D and its complement F2 twice.
             r.bus.add_bus_board(13);
             EXPECT_TRUE(wait_value(r.bootloader.passthrough()));
             EXPECT_TRUE(wait_value(r.bootloader.select(13)));
         },
         {"A05F", "B34C0DF20DF2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
        EXPECT_EQ(r.writes(), c.writes);
    }
}

TEST(BootloaderCommands, RepliesOtherThanAckEndTheCommand)
{
    {
        SCOPED_TRACE("refused");
        Rig r;
        r.bus.link_board().nack_command = WRITE;
        const auto f = failure_of(r.bootloader.write_memory(0x08000000, "\x01"));
        EXPECT_EQ(f.kind, "nack");
        EXPECT_EQ(f.message, "Received NACK Response");
        // A NACK to the identifier ends the command there: neither the address nor the data block
        // follows, and the identifier is not repeated.
        EXPECT_EQ(r.writes(), QStringList{"31CE"});
    }
    {
        SCOPED_TRACE("an ACK lost: the version byte stands where the ACK was due");
        Rig r;
        r.bus.link_board().drop_reply_bytes = 1;
        const auto f = failure_of(r.bootloader.get_version());
        EXPECT_EQ(f.kind, "unexpected");
        EXPECT_EQ(f.message, "Received unexpected response 0x31");
    }
    {
        SCOPED_TRACE("silent board: the start's own time-out");
        Rig r;
        r.bus.link_board().silent = true;
        const auto f = failure_of(r.bootloader.start());
        EXPECT_EQ(f.kind, "timeout");
        EXPECT_EQ(f.message, "Failed to get ACK Response");
        EXPECT_DOUBLE_EQ(r.elapsed(), 0.2);
    }
    {
        SCOPED_TRACE("closed link");
        Rig r;
        // A link that cannot write gives the same kind of error as a silent board, after 1.5 s of
        // virtual time.
        r.link.open = false;
        EXPECT_EQ(failure_of(r.bootloader.read_memory(0x08000000, 4)).kind, "timeout");
        EXPECT_DOUBLE_EQ(r.elapsed(), 1.5);
    }
    {
        SCOPED_TRACE("data cut short");
        Rig r;
        // One byte is present where two are asked for; the short piece is not returned, the call
        // fails.
        r.link.inject("x");
        const auto f = failure_of(r.bootloader.receive_data(2));
        EXPECT_EQ(f.kind, "timeout");
        EXPECT_EQ(f.message, "Did not receive data");
    }
}

TEST(BootloaderCommands, SurplusBytesNeverAnswerTheNextCommand)
{
    Rig r;
    r.link.inject("ABC");
    EXPECT_EQ(wait_value(r.bootloader.receive_data(1)), "A");
    // "BC" are still there; the next command forgets them before it writes.
    EXPECT_TRUE(wait_value(r.bootloader.start()));
    // Had "BC" stayed, 'B' would have stood where the ACK was due and start would have failed as
    // an unexpected response.
    EXPECT_EQ(r.link.buffered(), 0);
}

TEST(BootloaderCommands, WaitsWakeOnArrivalNotByPolling)
{
    {
        SCOPED_TRACE("virtual clock: one wait for an answer 0.15 s late");
        Rig r;
        // 0x7F is the start byte. Its ACK comes at 0.15 s, still inside the 0.2 s that start
        // waits, so the elapsed time must equal the delay and not the time-out.
        r.bus.link_board().late_ack_command = 0x7F;
        r.bus.link_board().late_ack_delay = std::chrono::milliseconds(150);
        EXPECT_TRUE(wait_value(r.bootloader.start()));
        EXPECT_DOUBLE_EQ(r.elapsed(), 0.15);
        // Polling in small steps would reach the same 0.15 s but with many more waits, so the
        // count is what tells the two apart.
        EXPECT_LE(r.clock.waits, 2);
    }
    {
        SCOPED_TRACE("wall clock: a byte arriving ends a 60 s wait at once");
        // No Rig is built in this case, so the application object that the timer and the event
        // loop need is made here.
        qt_test_app();
        SimulatedBootloaderBus bus;
        InProcessBootloaderLink link(bus, steady_bootloader_clock());
        Bootloader bootloader(link);
        // With the board silent, the injected ACK is the byte that ends the wait.
        bus.link_board().silent = true;
        // The timer can fire only once wait_value runs the event loop, so the byte arrives while
        // the client is already waiting.
        QTimer::singleShot(1, [&] { link.inject(QByteArray(1, char(CODE_COMMAND::ACK))); });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_value(bootloader.receive_ack(BootloaderClock::Seconds(60))));
        // Half of the 60 s is a generous bound: a slow machine still passes, while a wait that
        // runs to its end does not.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    }
}

TEST(BootloaderSelect, AnswersDecideTheOutcome)
{
    {
        SCOPED_TRACE("nobody answers: one window, no second attempt");
        Rig r;
        // A board is present but has another id, so the silence comes from the id not matching and
        // not from an empty bus.
        r.bus.add_bus_board(3);
        wait_value(r.bootloader.passthrough());
        const auto f = failure_of(r.bootloader.select(7));
        EXPECT_EQ(f.kind, "timeout");
        EXPECT_EQ(f.message, "No ACK received");
        EXPECT_EQ(r.writes(), (QStringList{"A05F", "B34C07F807F8"}));
        // Write 0 is the passthrough and write 1 the selection, so the difference leaves out the
        // time spent before the selection.
        EXPECT_DOUBLE_EQ(r.elapsed() - r.at(1), 1.0); // window and settle
    }
    {
        SCOPED_TRACE("two boards share the id");
        Rig r;
        r.bus.add_bus_board(7);
        r.bus.add_bus_board(7);
        wait_value(r.bootloader.passthrough());
        const auto f = failure_of(r.bootloader.select(7));
        EXPECT_EQ(f.kind, "multiple");
        EXPECT_EQ(f.message, "Multiple ACKs received.");
        // The passthrough and one selection: a clash of ids is not tried again, since the same two
        // boards would answer again.
        EXPECT_EQ(r.link.writes.size(), 2u);
    }
    {
        SCOPED_TRACE("refused twice, then chosen");
        Rig r;
        auto &board = r.bus.add_bus_board(7);
        board.nack_command = SELECT;
        board.nack_times = 2;
        wait_value(r.bootloader.passthrough());
        EXPECT_TRUE(wait_value(r.bootloader.select(7)));
        // One passthrough and three selections, two refused and one accepted.
        ASSERT_EQ(r.link.writes.size(), 4u);
        EXPECT_DOUBLE_EQ(r.at(2) - r.at(1), 0.2); // a NACK ends the window at once
    }
    {
        SCOPED_TRACE("refused every time: five attempts, the NACK raised");
        Rig r;
        // No nack_times is set here, so the board goes on refusing and the client runs out of
        // attempts: one passthrough and five selections make the six writes below.
        r.bus.add_bus_board(7).nack_command = SELECT;
        wait_value(r.bootloader.passthrough());
        EXPECT_EQ(failure_of(r.bootloader.select(7)).kind, "nack");
        EXPECT_EQ(r.link.writes.size(), 6u);
    }
}

TEST(BootloaderErase, AttemptsAndLateAcknowledgement)
{
    {
        SCOPED_TRACE("identifier never acknowledged: three attempts 0.2 s apart");
        Rig r;
        r.bus.link_board().ignore_command = ERASE;
        const auto f = failure_of(r.bootloader.erase_memory({5}));
        EXPECT_EQ(f.kind, "timeout");
        EXPECT_EQ(r.writes(), (QStringList{"44BB", "44BB", "44BB"}));
        // Each gap is the 0.5 s wait for the ACK plus the 0.2 s pause before the next attempt.
        EXPECT_DOUBLE_EQ(r.at(1) - r.at(0), 0.7);
        EXPECT_DOUBLE_EQ(r.at(2) - r.at(1), 0.7);
        EXPECT_DOUBLE_EQ(r.elapsed() - r.at(2), 0.5); // no pause after the last
    }
    {
        SCOPED_TRACE("block acknowledged after 5.0 s");
        Rig r;
        r.bus.link_board().late_ack_command = ERASE;
        r.bus.link_board().late_ack_delay = std::chrono::seconds(5);
        EXPECT_TRUE(wait_value(r.bootloader.erase_memory({5})));
        // Identifier and sector block, each sent once. The block's ACK is awaited far longer than
        // the identifier's 0.5 s; with that short wait the erase would have been sent again while
        // the board was still busy.
        EXPECT_EQ(r.link.writes.size(), 2u);
    }
    {
        SCOPED_TRACE("refused once, erased on the second attempt");
        Rig r;
        auto &board = r.bus.link_board();
        board.nack_command = ERASE;
        board.nack_times = 1;
        board.program(0x08020000, "\x00");
        EXPECT_TRUE(wait_value(r.bootloader.erase_memory({5})));
        EXPECT_EQ(board.read(0x08020000, 1), "\xFF");
    }
}

TEST(BootloaderImage, EraseAndProtectTheSectorsOfARange)
{
    // A sector touched only in part counts as a whole one: a single byte at 0x08020000 gives
    // sector 5, and 0x30000 bytes from there end at 0x0804FFFF, inside sector 6. The last row
    // covers the full 1 MiB and so names all twelve sectors.
    const struct {
        std::uint32_t start, size;
        QList<int> sectors;
    } cases[] = {
        {0x08020000, 0x30000, {5, 6}},
        {0x08020000, 1, {5}},
        {0x08000000, 0x100000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto &c : cases) {
        Rig r;
        EXPECT_TRUE(wait_value(r.bootloader.erase_sectors_firmware(c.start, c.size)));
        // One inner list means that all sectors went out in a single erase command, in ascending
        // order.
        EXPECT_EQ(r.bus.link_board().erasures, QList<QList<int>>{c.sectors});
        EXPECT_TRUE(wait_value(r.bootloader.enable_write_protection_firmware(c.start, c.size)));
        for (int s : c.sectors)
            EXPECT_TRUE(r.bus.link_board().write_protected[size_t(s)]) << s;
    }
    // Protected sectors can no longer be erased.
    Rig r;
    // Size 1 is enough to protect the whole of sector 5, so the erase of the same range is refused
    // by the board itself.
    wait_value(r.bootloader.enable_write_protection_firmware(0x08020000, 1));
    EXPECT_EQ(failure_of(r.bootloader.erase_sectors_firmware(0x08020000, 1, 1)).kind, "nack");
}

TEST(BootloaderImage, RangesOutsideTheFlashAreRefusedBeforeAnyByte)
{
    Rig r;
    // The three ranges sit on the edges of the flash, 0x08000000 to 0x080FFFFF: the first starts
    // on the last byte and runs one past it, the second starts one byte too low, the third one
    // byte too high.
    EXPECT_EQ(failure_of(r.bootloader.erase_sectors_firmware(0x080FFFFF, 2)).kind, "bootloader");
    EXPECT_EQ(failure_of(r.bootloader.erase_sectors_firmware(0x07FFFFFF, 1)).kind, "bootloader");
    EXPECT_EQ(failure_of(r.bootloader.enable_write_protection_firmware(0x08100000, 1)).kind, "bootloader");
    // An id that does not fit in one byte is an argument error, outside the bootloader family. It
    // has to be found before the erase, or the board would lose its old id and get no new one.
    EXPECT_EQ(failure_of(r.bootloader.set_device_id(256)).kind, "std");
    EXPECT_TRUE(r.link.writes.empty());
}

TEST(BootloaderImage, SetDeviceIdRewritesSectorThreeOnly)
{
    Rig r;
    auto &board = r.bus.link_board();
    // The id byte is followed by one more byte in the same sector, to show what becomes of the
    // sector's other contents.
    board.program(0x0800C000, "\x05\x42");
    board.program(0x08010000, "\x42"); // sector 4 keeps its data
    EXPECT_TRUE(wait_value(r.bootloader.set_device_id(13)));
    // The sector block is count less one, 0000, sector 0003 and checksum 03. The address 0800C000
    // has the checksum 08 ^ C0 = C8, and the id 13 is written as 00 0D 0D.
    EXPECT_EQ(r.writes(), (QStringList{"44BB", "0000000303", "31CE", "0800C000C8", "000D0D"}));
    // The 0x42 next to the id is gone: the erase clears all of sector 3 and only the id is written
    // back.
    EXPECT_EQ(board.read(0x0800C000, 2), "\x0D\xFF");
    EXPECT_EQ(board.read(0x08010000, 1), "\x42");
}

TEST(BootloaderVerify, ReadsEveryRecordBack)
{
    // 0x0802 is the upper half of the address, so the records cover 0x08020000 to 0x08020005, four
    // bytes and then two.
    const HexImage image = hex_image_at(0x0802, {"\x01\x02\x03\x04", "\x05\x06"});
    {
        SCOPED_TRACE("written image");
        Rig r;
        r.bus.link_board().program(0x08020000, "\x01\x02\x03\x04\x05\x06");
        QSignalSpy progress(&r.bootloader, &Bootloader::verify_progress_changed);
        EXPECT_TRUE(wait_value(r.bootloader.verify_firmware_HEX(image)));
        EXPECT_EQ(r.bootloader.verify_progress(), 100);
        QList<int> seen;
        for (const auto &args : progress)
            seen << args.at(0).toInt();
        // Progress counts lines of the image, not data bytes: the address line, two data lines and
        // the end line make four steps of 25.
        EXPECT_EQ(seen, (QList<int>{25, 50, 75, 100}));
    }
    {
        SCOPED_TRACE("written over unerased flash: bits that were already clear stay clear");
        Rig r;
        const HexImage written = hex_image_at(0x0802, {"\x01\x02\x03\x04", "\xF5\x06"});
        // Programming can only clear bits. With 0x0F left in the cell, writing 0xF5 gives 0x0F &
        // 0xF5 = 0x05, although the board acknowledges the write; only reading back reveals it.
        r.bus.link_board().program(0x08020004, "\x0F"); // left from an earlier image
        HEX_Parse parser;
        // Lines without data are parsed too, because the address line sets the upper half used for
        // the records after it.
        for (const auto &line : written)
            if (const auto rec = parser.parse_line(line); rec.state == PARSE_STATE::DATA)
                EXPECT_TRUE(wait_value(r.bootloader.write_memory(rec.address, rec.data)));
        const auto f = failure_of(r.bootloader.verify_firmware_HEX(written));
        EXPECT_EQ(f.kind, "bootloader");
        EXPECT_EQ(f.message, "verify firmware: wrong data, address 08020004, size 2");
        // The first two of four lines had passed; the failing third is not counted.
        EXPECT_EQ(r.bootloader.verify_progress(), 50);
    }
    {
        SCOPED_TRACE("a corrupt line stops the verify");
        Rig r;
        r.bus.link_board().program(0x08020000, "\x01\x02\x03\x04\x05\x06");
        HexImage bad = image;
        // The line declares two data bytes, but only two bytes follow its record type, and one of
        // them has to be the checksum.
        bad[2] = ":0200040005FF\r\n";
        const auto outcome = wait_outcome(r.bootloader.verify_firmware_HEX(bad));
        EXPECT_TRUE(outcome.error_as<HEXParseException>());
    }
}

TEST(BootloaderBus, ABoardBehindThePassthroughIsFlashedAndStarted)
{
    Rig r;
    auto &joint = r.bus.add_bus_board(2);
    auto &other = r.bus.add_bus_board(3);
    auto &bl = r.bootloader;
    const HexImage image = hex_image_at(0x0802, {"\x10\x20\x30"});
    const HexRange range = check_hex(image);
    // The order is the procedure itself: the passthrough opens the bus, the selection picks board
    // 2, and the memory commands after that act on it until the passthrough is stopped.
    wait_value(bl.start());
    wait_value(bl.passthrough());
    wait_value(bl.select(2));
    wait_value(bl.erase_sectors_firmware(range.start, range.size));
    wait_value(bl.write_memory(range.start, "\x10\x20\x30"));
    EXPECT_TRUE(wait_value(bl.verify_firmware_HEX(image)));
    wait_value(bl.go(range.start));
    wait_value(bl.stop_passthrough());
    EXPECT_EQ(joint.read(0x08020000, 3), "\x10\x20\x30");
    EXPECT_EQ(joint.started_at, 0x08020000u);
    EXPECT_TRUE(other.erasures.isEmpty());
    EXPECT_EQ(other.read(0x08020000, 1), "\xFF");
    // The link board only relays: it must neither erase its own flash nor leave its bootloader
    // when the joint is started.
    EXPECT_TRUE(r.bus.link_board().erasures.isEmpty());
    EXPECT_TRUE(r.bus.link_board().in_bootloader);
}

// A version query from a second client of the same wire (another panel) waits for the exchange in
// progress: sent in the middle, it would take the write's late ACK for its own and leave the
// write waiting for an answer that already went.
TEST(BootloaderExchange, ASecondClientWaitsForTheExchangeInProgress)
{
    Rig r;
    // Both clients are made on the same link, so they ask for the lock of the same wire.
    Bootloader other{r.link, r.clock};
    r.bus.link_board().late_ack_command = WRITE;
    r.bus.link_board().late_ack_delay = std::chrono::milliseconds(800);
    // Both tasks are started before either is waited for. The write comes first and takes the
    // lock, so the version query has to queue while the ACK is 0.8 s late.
    auto write = capture_outcome(r.bootloader.write_memory(0x08000000, QByteArray("\xAB")));
    auto version = capture_outcome(other.get_version());
    const auto wrote = QCoro::waitFor(std::move(write));
    const auto got = QCoro::waitFor(std::move(version));
    EXPECT_FALSE(wrote.error);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.value, std::uint8_t(0x31));
    // The query's 01 FE stands after all three frames of the write, not between them.
    EXPECT_EQ(r.writes(), QStringList({"31CE", "0800000008", "00ABAB", "01FE"}));
    // The lock must be free once both commands are over, or the next command on this wire would
    // wait forever.
    EXPECT_FALSE(r.bootloader.exchange_lock().locked());
}

} // namespace
