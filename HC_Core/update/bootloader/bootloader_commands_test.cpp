/*
 * Tests the blocking bootloader client against a simulated bus, through an in-process port that
 * records every byte written. The client takes its time from the port, so time-outs are measured
 * on the simulated clock. Frames, memory contents and error texts are compared exactly, so a
 * change of wording in the command layer fails here too.
 */
#include "HC_Core/update/bootloader/bootloader_commands.h"

#include "in_process_sync_bootloader_connection.h"
#include "simulated_bootloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr std::uint8_t WRITE = 0x31;

// The order of the members matters: the port refers to the bus and the client to the port. The
// clock lambda captures `this`, so a rig must stay where it was built.
struct SyncRig {
    SimulatedBootloaderBus bus;
    InProcessSyncBootloaderConnection port{bus};
    NonAsyncBootloader bootloader{port, [this] { return port.now; }};
};

// Catches only E; an exception of another type escapes and fails the test. The text "(no error)"
// turns a missing exception into a readable mismatch.
template <typename E>
std::string error_of(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(NonAsyncBootloader, WritesAndReadsTheSameFramesAsTheLiveClient)
{
    SyncRig r;
    r.bootloader.commands.write_memory(0x08000000, "\xAB\xCD");
    // The id 31 is followed by its complement CE, the address by the XOR of its bytes, 08. In the
    // last field 01 is the byte count less one, and 67 is 01 ^ AB ^ CD.
    EXPECT_EQ(r.port.written.toHex().toUpper(), "31CE" "0800000008" "01ABCD67");
    // The third byte was not written and still reads as erased flash, FF.
    EXPECT_EQ(r.bus.link_board().read(0x08000000, 3), "\xAB\xCD\xFF");
    // Emptied so that the next comparison sees the read's frames alone.
    r.port.written.clear();
    EXPECT_EQ(r.bootloader.commands.read_memory(0x08000000, 2), "\xAB\xCD");
    // Two bytes are asked for as 01, the count less one, followed by its complement FE.
    EXPECT_EQ(r.port.written.toHex().toUpper(), "11EE" "0800000008" "01FE");
    EXPECT_EQ(r.bootloader.commands.start(), "START successful with ACK return");
}

TEST(NonAsyncBootloader, FailuresAreNamedByTheirStep)
{
    const struct {
        const char *name;
        std::function<void(SyncRig &)> fault;
        const char *error;
    } cases[] = {
        {"refused id", [](SyncRig &r) { r.bus.link_board().nack_command = WRITE; }, "after send id: receive NACK"},
        {"silent board", [](SyncRig &r) { r.bus.link_board().silent = true; }, "after send id: read timeout"},
        {"stray byte", [](SyncRig &r) { r.port.inject("\x31"); }, "after send id: receive not ACK: 31 "},
        {"address out of the flash", [](SyncRig &) {}, "after send address: receive NACK"},
        {"port closed: nothing sent, nothing answers", [](SyncRig &r) { r.port.open = false; },
         "after send id: read timeout"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyncRig r;
        c.fault(r);
        // The address is picked by the start of the case's name, so renaming that case changes
        // what it tests.
        const std::uint32_t address = std::string(c.name).starts_with("address") ? 0x20000000 : 0x08000000;
        const auto began = r.port.now;
        EXPECT_EQ(error_of<BootloaderCommandsException>([&] { r.bootloader.commands.write_memory(address, "\x01"); }),
                  c.error);
        // A silent board is given the whole deadline, and no more.
        if (std::string(c.error).ends_with("read timeout")) {
            EXPECT_GE(r.port.now - began, std::chrono::seconds(2));
            EXPECT_LT(r.port.now - began, std::chrono::milliseconds(2100));
        }
    }
}

TEST(NonAsyncBootloader, ByteLayerKeepsSurplusForTheNextRead)
{
    SyncRig r;
    // The port now hands over all it has: asking for one byte of "ABC" brings three, and two stay
    // as surplus.
    r.port.whole_chunks = true;
    r.port.inject("ABC");
    EXPECT_EQ(r.bootloader.bytes.receive_data(1), "A");
    EXPECT_EQ(r.bootloader.bytes.surplus(), 2);
    EXPECT_EQ(r.bootloader.bytes.receive_data(2), "BC");
    EXPECT_EQ(error_of<BootloaderCommconnectionException>([&] { r.bootloader.bytes.receive_data(0); }),
              "Error Receive Data: size = 0");
}

TEST(NonAsyncBootloader, RelaysAndSelectsABoardBehindTheLinkBoard)
{
    SyncRig r;
    r.bus.add_bus_board(4);
    EXPECT_EQ(r.bootloader.commands.passthrough(), "PASSTHROUGH successful with ACK return");
    EXPECT_EQ(r.bootloader.commands.select(4), 1);
    r.bootloader.commands.write_memory(0x08020000, "\x05");
    EXPECT_EQ(r.bus.bus_board(4)->read(0x08020000, 1), "\x05");
    // The same address on the link board is still erased, which shows that the write went to the
    // selected board alone.
    EXPECT_EQ(r.bus.link_board().read(0x08020000, 1), "\xFF");
    EXPECT_EQ(r.bootloader.commands.stop_passthrough(), "STOP PASSTHROUGH successful with ACK return");
    // A0 and B3 each come with their complement, then the id 04 with its complement FB, twice.
    // Only the start and end are compared, because the memory write lies between them.
    EXPECT_TRUE(r.port.written.startsWith(QByteArray::fromHex("A05F" "B34C04FB04FB")));
    // The stop command goes out as A1 and its complement 5E, four times over.
    EXPECT_TRUE(r.port.written.endsWith(QByteArray::fromHex("A15EA15EA15EA15E")));
    EXPECT_FALSE(r.bus.passthrough_active());
}

TEST(NonAsyncBootloader, SelectCountsAnswersOneNoneOrSeveralAndRaisesOnlyForANack)
{
    const struct {
        const char *name;
        QList<int> boards;
        int selected;
        int result;
    } cases[] = {
        {"one board", {4, 5}, 5, 1},
        {"nobody", {4, 5}, 9, 0},
        {"two boards on one id", {4, 4}, 4, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyncRig r;
        for (int id : c.boards)
            r.bus.add_bus_board(id);
        // The relay has to be on first, or the link board itself would answer the selection with a
        // NACK.
        r.bootloader.commands.passthrough();
        EXPECT_EQ(r.bootloader.commands.select(c.selected), c.result);
    }
    SyncRig r;
    // Here the board behind the relay refuses the selection command, which must raise instead of
    // counting as no answer.
    r.bus.add_bus_board(4).nack_command = 0xB3;
    r.bootloader.commands.passthrough();
    EXPECT_EQ(error_of<BootloaderCommandsException>([&] { r.bootloader.commands.select(4); }), "select: receive NACK");
    // Without a relay the link board refuses the selection; the relay refused is named by its step.
    SyncRig direct;
    EXPECT_EQ(error_of<BootloaderCommandsException>([&] { direct.bootloader.commands.select(4); }),
              "select: receive NACK");
    direct.bus.link_board().nack_command = 0xA0;
    EXPECT_EQ(error_of<BootloaderCommandsException>([&] { direct.bootloader.commands.passthrough(); }),
              "after send id: receive NACK");
}

TEST(NonAsyncBootloader, AFailedWriteClosesThePort)
{
    // Both kinds of write failure must close the port exactly once; they differ only in the error
    // text.
    for (const bool timed_out : {true, false}) {
        SyncRig r;
        r.port.write_error = true;
        r.port.write_timeout = timed_out;
        EXPECT_EQ(error_of<BootloaderCommconnectionException>([&] { r.bootloader.bytes.send_data("\x7F"); }),
                  timed_out ? "write timeout" : "No connection or connection is disconnected");
        EXPECT_EQ(r.port.closes, 1);
        EXPECT_FALSE(r.port.connected());
    }
}

} // namespace
