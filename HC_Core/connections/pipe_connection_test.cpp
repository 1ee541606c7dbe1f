/*
 * Checks PipeConnection with both ends in one process, joined through a real local socket. The
 * fixture gives each test an unconnected host and a client holding its reference; join() starts
 * the host's wait first and then lets the client in. TransportWatcher records the states and bytes
 * an end reports. Delivery needs the event loop, so results are awaited with run_until() or
 * QCoro::waitFor() rather than read straight after a call.
 */
#include "HC_Core/connections/pipe_connection.h"

#include "HC_Core/hc_logging.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "transport_watcher.h"

#include <QLocalSocket>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        auto made = PipeHost::create();
        ASSERT_TRUE(made);
        host = std::make_unique<PipeConnection>(std::move(made));
        client = std::make_unique<PipeConnection>(host->reference());
    }
    // Both ends connected, as the two processes do it: the host waits, the client joins.
    void join()
    {
        // The task runs at once up to its wait for a client and keeps its result until waitFor()
        // takes it, so one thread can connect both ends.
        auto waiting = host->connect();
        EXPECT_FALSE(host->connected());
        EXPECT_EQ(QCoro::waitFor(client->connect()), std::nullopt);
        EXPECT_EQ(QCoro::waitFor(std::move(waiting)), std::nullopt);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(host->connected());
    }
    std::unique_ptr<PipeConnection> host, client;
};

} // namespace

TEST_F(PipeTest, CarriesBytesUnchangedBothWays)
{
    TransportWatcher h(*host), c(*client);
    join();
    EXPECT_EQ(h.states, std::vector<bool>{true});
    EXPECT_EQ(c.states, std::vector<bool>{true});

    // The explicit length keeps the zero bytes: without it the array would end after 05, one byte
    // instead of four.
    const QByteArray frame("\x05\x00\x07\x00", 4);
    EXPECT_EQ(client->send_bytes(frame), std::nullopt);
    EXPECT_EQ(host->send_bytes("reply"), std::nullopt);
    ASSERT_TRUE(run_until([&] { return h.bytes == frame && c.bytes == "reply"; }));
}

// The host has to split off the token and keep whatever follows it, even if those bytes arrive
// before its connect() has resumed and added a callback.
TEST_F(PipeTest, BytesSentRightAfterJoiningAreNotLost)
{
    TransportWatcher h(*host);
    auto waiting = host->connect();
    QCoro::waitFor(client->connect());
    client->send_bytes("first"); // may reach the host together with the token
    QCoro::waitFor(std::move(waiting));
    ASSERT_TRUE(run_until([&] { return h.bytes == "first"; }));
}

TEST_F(PipeTest, TakesOnlyTheClientThatPresentsTheToken)
{
    TransportWatcher h(*host);
    auto waiting = host->connect();

    QLocalSocket intruder;
    intruder.connectToServer(host->reference().name);
    ASSERT_TRUE(intruder.waitForConnected(1000));
    // This is not the token, so the host must drop the client and deliver neither these bytes nor
    // the message after them.
    intruder.write(QByteArray(16, 'x'));
    intruder.write("drive the arm");
    intruder.flush();
    ASSERT_TRUE(run_until([&] { return intruder.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_FALSE(host->connected());
    EXPECT_TRUE(h.bytes.isEmpty());

    // The host's first wait is still running, so the refused client has not used up the pipe's
    // single place.
    QCoro::waitFor(client->connect());
    QCoro::waitFor(std::move(waiting));
    EXPECT_TRUE(host->connected());

    // One client per pipe: a later one (even with the token) cannot get in.
    PipeConnection late(host->reference());
    QCoro::waitFor(late.connect());
    EXPECT_FALSE(late.connected());
}

TEST_F(PipeTest, BreakRunsTheOwnersRecoveryButOwnDisconnectNever)
{
    struct Case {
        const char *name;
        bool host_closes; // otherwise the client closes
    };
    for (const Case c : {Case{"host end closes", true}, Case{"client end closes", false}}) {
        SCOPED_TRACE(c.name);
        // A pipe takes one client in its life, so each case needs a new pair.
        SetUp();
        int host_recovered = 0, client_recovered = 0;
        host->set_recovery([&] { ++host_recovered; });
        client->set_recovery([&] { ++client_recovered; });
        TransportWatcher h(*host), cl(*client);
        join();
        LogCapture log{getLogger("HC_Core.connections.pipe_protocol")};
        (c.host_closes ? host : client)->disconnect();
        PipeConnection &other = c.host_closes ? *client : *host;
        ASSERT_TRUE(run_until([&] { return !other.connected(); }));
        // A recovery that must not happen cannot be awaited, so a stray one gets 10 ms to show up
        // before the counts are compared.
        run_for(10ms);
        EXPECT_EQ(host_recovered, c.host_closes ? 0 : 1);
        EXPECT_EQ(client_recovered, c.host_closes ? 1 : 0);
        EXPECT_EQ(h.states.back(), false);
        EXPECT_EQ(cl.states.back(), false);
        // The end that was left says why in the log; the operator has nothing else to go by.
        EXPECT_TRUE(log.contains("Pipe Broken: ")) << "warnings: " << log.warnings().size();
    }
}

TEST_F(PipeTest, WithoutARecoveryRoutineABreakOnlyReportsDisconnected)
{
    TransportWatcher h(*host);
    join();
    client.reset(); // the other process disappears
    ASSERT_TRUE(run_until([&] { return !host->connected(); }));
    EXPECT_EQ(h.states, (std::vector<bool>{true, false}));
    EXPECT_EQ(host->send_bytes("x"), SEND_FAILED);
}

TEST_F(PipeTest, HostWaitEndsOnDisconnectAndASecondConnectIsRefused)
{
    auto waiting = host->connect();
    // The first connect() holds the lock while it waits, so the second is refused at once and
    // leaves that wait alone.
    EXPECT_EQ(QCoro::waitFor(host->connect()), ConnectResult::ALREADY_CONNECTING);
    host->disconnect();
    EXPECT_EQ(QCoro::waitFor(std::move(waiting)), std::nullopt);
    EXPECT_FALSE(host->connected());
}

TEST_F(PipeTest, ReferenceTravelsAsParametersOrText)
{
    const PipeReference ref = host->reference();
    EXPECT_EQ(PipeReference::from_params(ref.to_params()), ref);
    EXPECT_EQ(PipeReference::from_string(ref.to_string()), ref);
    EXPECT_FALSE(PipeReference::from_params({ref.name, "abcd"})); // token too short
    EXPECT_FALSE(PipeReference::from_params({ref.name}));
    EXPECT_FALSE(PipeReference::from_string("no-token"));
    // One element cannot make a reference, so reconfigure() refuses it and the client keeps its
    // pipe.
    EXPECT_FALSE(client->reconfigure(QVariantList{"x"}));
}

TEST_F(PipeTest, ReconfigureMovesAConnectedEndToANewPipe)
{
    join();
    auto second_host = PipeHost::create();
    ASSERT_TRUE(second_host);
    PipeConnection second(std::move(second_host));
    auto waiting = second.connect();
    // Attached after join(), so the first true is not recorded and the move shows as false, then
    // true.
    TransportWatcher c(*client);
    client->reconfigure(second.reference());
    QCoro::waitFor(std::move(waiting));
    EXPECT_TRUE(second.connected());
    // The second host can take the token before the client's own connect() has resumed, so the
    // client's state is polled.
    ASSERT_TRUE(run_until([&] { return client->connected(); }));
    EXPECT_EQ(c.states, (std::vector<bool>{false, true}));
}
