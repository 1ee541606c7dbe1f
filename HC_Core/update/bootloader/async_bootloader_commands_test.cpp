// The older bootloader layer on the event loop, against the simulated bootloader with time that
// jumps: its frames, its step-named errors, its surplus bytes and its counting select.
#include "HC_Core/update/bootloader/async_bootloader_commands.h"

#include "in_process_bootloader_link.h"
#include "manual_bootloader_clock.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "task_outcome.h"

#include <gtest/gtest.h>

namespace {

using async_bootloader::BootloaderCommands;
using async_bootloader::BootloaderCommconnection;

// The in-process link with what the older layer needs besides.
class OlderLink final : public async_bootloader::OlderBootloaderLink {
public:
    explicit OlderLink(InProcessBootloaderLink &link) : link_(link) {}
    void clear_bytes() override
    {
        ++clears;
        link_.clear_bytes();
    }
    int send_bytes(const QByteArray &bytes) override { return link_.send_bytes(bytes); }
    // whole_chunks: everything that came, whatever was asked (as a datagram link gives it).
    QByteArray read_bytes(int count) override { return link_.read_bytes(whole_chunks ? 4096 : count); }
    hc::CallbackToken add_arrival_callback(std::function<void()> cb) override { return link_.add_arrival_callback(std::move(cb)); }
    void remove_arrival_callback(hc::CallbackToken token) override { link_.remove_arrival_callback(token); }
    bool connected() const override { return is_connected; }
    void clear_send_queue() override { ++queue_clears; }
    // Fits the in-process link's result to the older contract: the byte count on success, -1
    // otherwise. With refuse set, the inner link is not called, so nothing is recorded as written.
    int send_raw(const QByteArray &bytes) override { return refuse ? -1 : link_.send_bytes(bytes) ? int(bytes.size()) : -1; }
    void close() override { ++closes; }

    bool is_connected = true;
    bool refuse = false;
    bool whole_chunks = false;
    int clears = 0, queue_clears = 0, closes = 0;

private:
    InProcessBootloaderLink &link_;
};

struct Rig {
    Rig()
    {
        qt_test_app();
        // Gives the clock the link's next arrival time, so a simulated wait can stop at a reply
        // instead of jumping straight to its deadline.
        clock.add_event_source([this] { return link.next_arrival(); });
    }
    // The declaration order matters: each member below takes references to ones above it.
    // Destruction runs backwards, so the bootloader unregisters its callback while the links still
    // exist.
    SimulatedBootloaderBus bus;
    ManualBootloaderClock clock;
    InProcessBootloaderLink link{bus, clock};
    OlderLink older{link};
    async_bootloader::Bootloader bootloader{older, clock};
    BootloaderCommands &commands = *bootloader.commands;

    // One uppercase hex string for each write, in order, so a test can compare both the frames and
    // how they were split.
    QStringList writes() const
    {
        QStringList out;
        for (const auto &w : link.writes)
            out << QString::fromLatin1(w.bytes.toHex().toUpper());
        return out;
    }
};

// Gives the error's text, or "none" when the task ended without a runtime_error, so success and
// failure compare as plain strings.
template <typename T>
std::string error_of(QCoro::Task<T> task)
{
    return wait_outcome(std::move(task)).template error_as<std::runtime_error>().value_or("none");
}

TEST(OlderBootloaderCommands, SendsTheLiveClientsFramesAndReturnsItsTexts)
{
    Rig r;
    r.bus.add_bus_board(4);
    EXPECT_EQ(wait_value(r.commands.start()), "START successful with ACK return");
    EXPECT_EQ(wait_value(r.commands.passthrough()), "PASSTHROUGH successful with ACK return");
    EXPECT_EQ(wait_value(r.commands.select(4)), 1);
    wait_value(r.commands.write_memory(0x08020000, QByteArray("\x05", 1)));
    EXPECT_EQ(wait_value(r.commands.read_memory(0x08020000, 1)), QByteArray("\x05", 1));
    EXPECT_EQ(wait_value(r.commands.stop_passthrough()), "STOP PASSTHROUGH successful with ACK return");
    // Ten writes: one each for start, passthrough, select and stop, and three each for the memory
    // write and read (id, address, then block or count). The polls of select send nothing.
    EXPECT_EQ(r.writes(), (QStringList{"7F", "A05F", "B34C04FB04FB", "31CE", "080200000A", "000505", "11EE",
                                       "080200000A", "00FF", "A15EA15EA15EA15E"}));
    EXPECT_EQ(r.bus.bus_board(4)->read(0x08020000, 1), QByteArray("\x05", 1));
    // Every write first empties the link: received bytes and queued packets.
    EXPECT_EQ(r.older.queue_clears, 10);
}

TEST(OlderBootloaderCommands, SelectCountsAnswersOneNoneOrSeveral)
{
    Rig r;
    r.bus.add_bus_board(4);
    r.bus.add_bus_board(4);
    r.bus.add_bus_board(5);
    wait_value(r.commands.passthrough());
    // Two boards share id 4, so two ACKs are counted and the result is -1. No board has id 9,
    // which gives 0 and not an error.
    EXPECT_EQ(wait_value(r.commands.select(4)), -1);
    EXPECT_EQ(wait_value(r.commands.select(9)), 0);
    EXPECT_EQ(wait_value(r.commands.select(5)), 1);
    // A NACK must not pass for silence: the same board that just gave 1 now makes select throw.
    r.bus.bus_board(5)->nack_command = 0xB3;
    EXPECT_NE(error_of(r.commands.select(5)), "none");
}

TEST(OlderBootloaderCommands, FailuresAreNamedByTheirStep)
{
    Rig r;
    // 0x31 is the id byte of the memory write, so the command is refused at its first step and the
    // address and data are never sent.
    r.bus.link_board().nack_command = 0x31;
    EXPECT_EQ(error_of(finished(r.commands.write_memory(0x08020000, "ab"))), "after send id: receive NACK");
    r.bus.link_board().nack_command.reset();
    r.bus.link_board().silent = true;
    const auto before = r.clock.now();
    EXPECT_EQ(error_of(r.commands.read_memory(0x08020000, 4)), "after send id: read timeout");
    // A silent board costs exactly one 3 s deadline of simulated time. A single retry would show
    // up here as about 6 s.
    EXPECT_NEAR(std::chrono::duration<double>(r.clock.now() - before).count(), 3.0, 0.05);
}

TEST(OlderBootloaderCommands, AReplyByteIsJudgedInTheStepsWords)
{
    // 0x79 is the ACK and 0x1F the NACK. Other bytes are quoted as two hex digits with a trailing
    // space, and the zero case pins down the leading zero.
    const struct {
        std::uint8_t byte;
        const char *error;
    } cases[] = {{0x79, "none"}, {0x1F, "after send id: receive NACK"}, {0x42, "after send id: receive not ACK: 42 "},
                 {0x00, "after send id: receive not ACK: 00 "}};
    for (const auto &c : cases) {
        std::string error = "none";
        try {
            judge_step_ack("after send id", c.byte);
        } catch (const BootloaderCommandsException &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << int(c.byte);
    }
}

TEST(OlderBootloaderCommands, SurplusBytesWaitForTheNextRead)
{
    Rig r;
    // From here a read that asks for one byte gets everything that has arrived, which is what
    // leaves a surplus in the byte layer.
    r.older.whole_chunks = true;
    BootloaderCommconnection &bytes = r.commands.bytes();
    r.link.inject("\x79\x1F\x79");
    EXPECT_EQ(wait_value(bytes.receive_data(1)), "\x79");
    // Three bytes came and one was asked for, so 3 - 1 = 2 are kept. The next read of two is met
    // from them alone.
    EXPECT_EQ(bytes.surplus(), 2);
    EXPECT_EQ(wait_value(bytes.receive_data(2)), QByteArray("\x1F\x79"));
    EXPECT_EQ(wait_outcome(bytes.receive_data(0)).error_as<BootloaderCommconnectionException>(),
              "Error Receive Data: size = 0");
}

TEST(OlderBootloaderCommands, ADisconnectedLinkTakesNothingAndARefusedWriteClosesIt)
{
    Rig r;
    r.older.is_connected = false;
    // The send is skipped without an error, so the missing connection shows only as a timeout of
    // the ACK read.
    EXPECT_EQ(error_of(r.commands.start()), "after send start code: read timeout");
    EXPECT_TRUE(r.link.writes.empty());
    r.older.is_connected = true;
    r.older.refuse = true;
    // The text has no step in front because the write itself failed, before any reply was awaited.
    EXPECT_EQ(error_of(r.commands.start()), "No connection or connection is disconnected");
    EXPECT_EQ(r.older.closes, 1);
}

} // namespace
