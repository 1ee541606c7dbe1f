/*
 * Exercises the TCP, UDP and UDP server links over real loopback sockets, with the test itself
 * playing the device at the other end. connect_now() blocks until a connect attempt answers; after
 * that run_until() waits for an expected state, while a TransportWatcher records state changes,
 * bytes and chunks for comparison. Test peers usually take port 0 and read back the port the
 * system chose. Where something must not happen, a test lets a short fixed time pass before it
 * checks.
 */
#include "HC_Core/connections/tcp_connection.h"
#include "HC_Core/connections/udp_connection.h"
#include "HC_Core/connections/udp_server_connection.h"
#include "HC_Core/connections/protocol_adapter.h"

#include "qt_test_support.h"
#include "transport_watcher.h"

#include <QTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// An empty result means the first attempt failed and the link goes on retrying; a ConnectResult is
// a definite answer.
std::optional<int> connect_now(ConnectionBase &c) { return QCoro::waitFor(c.connect()); }

const QHostAddress LOOPBACK(QHostAddress::LocalHost);

// A port on 127.0.0.1 that nothing listens on right now.
quint16 free_tcp_port()
{
    // The system picks the port and the probe's destructor releases it on return, so a connect to
    // it is refused until a test listens there.
    QTcpServer probe;
    probe.listen(LOOPBACK, 0);
    return probe.serverPort();
}

// A device peer on a UDP socket of 127.0.0.1.
struct UdpPeerSocket {
    UdpPeerSocket() { socket.bind(LOOPBACK, 0); }
    quint16 port() const { return socket.localPort(); }
    QByteArray received;
    std::optional<QNetworkDatagram> last;
    // Nothing is connected to readyRead here, so a test calls this from its run_until() condition.
    // Datagrams are joined in received, which loses their boundaries; last keeps the sender of the
    // newest one.
    void pump()
    {
        while (socket.hasPendingDatagrams()) {
            last = socket.receiveDatagram();
            received += last->data();
        }
    }
    QUdpSocket socket;
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
};

} // namespace

TEST_F(SocketTest, SettingsFromInstructionParameters)
{
    EXPECT_EQ(SocketSettings::from_params({"192.168.2.4", 6789}), (SocketSettings{"192.168.2.4", 6789}));
    // In order: no parameters, a missing port, an empty address, port 0, a port above 65535 and a
    // port that is no number.
    for (const QVariantList &bad : {QVariantList{}, QVariantList{"10.0.0.1"}, QVariantList{"", 5},
                                    QVariantList{"10.0.0.1", 0}, QVariantList{"10.0.0.1", 70000},
                                    QVariantList{"10.0.0.1", "x"}})
        EXPECT_FALSE(SocketSettings::from_params(bad)) << bad.size();
    // Port 0 passes only with this flag; a server link uses it to bind whichever port is free.
    EXPECT_TRUE(SocketSettings::from_params({"127.0.0.1", 0}, /*allow_any_port=*/true));
    EXPECT_TRUE(host_address("localhost"));
    EXPECT_TRUE(host_address("::1"));
    // A host name is not looked up: apart from "localhost", the cases here that work are literal
    // addresses.
    EXPECT_FALSE(host_address("device.example"));
}

TEST_F(SocketTest, TcpCarriesBytesAndReconnectsAfterThePeerCloses)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(LOOPBACK, 0));
    TCPConnection tcp(SocketSettings{"127.0.0.1", server.serverPort()});
    // Keeps the wait between attempts short, so that the reopen below comes well within the test's
    // patience.
    tcp.reconnect_period = 20ms;
    TransportWatcher w(tcp);

    EXPECT_EQ(connect_now(tcp), ConnectResult::CONNECTED);
    EXPECT_EQ(tcp.ip_address(), "127.0.0.1");
    // The client can be connected before the server object has noticed, since QTcpServer accepts
    // from the event loop.
    ASSERT_TRUE(run_until([&] { return server.hasPendingConnections(); }));
    // The server is the Qt parent of this socket. Declared after the server, peer is destroyed
    // first and takes itself off the parent's list, so it is not deleted twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    EXPECT_EQ(tcp.send_bytes("hello"), std::nullopt);
    ASSERT_TRUE(run_until([&] { return peer->bytesAvailable() == 5; }));
    EXPECT_EQ(peer->readAll(), "hello");
    // The length is given because the first byte is zero: read as a C string, the literal would be
    // empty.
    peer->write(QByteArray("\x00\x01", 2));
    ASSERT_TRUE(run_until([&] { return w.bytes.size() == 2; }));
    EXPECT_EQ(connect_now(tcp), ConnectResult::ALREADY_CONNECTED);

    peer->close();
    // At least two, not exactly two: the reopen may already have added the third state when the
    // condition is checked.
    ASSERT_TRUE(run_until([&] { return w.states.size() >= 2; }));
    EXPECT_EQ(w.states[1], false);
    // The server still listens: the immediate reopen finds it.
    ASSERT_TRUE(run_until([&] { return w.states.size() == 3; }));
    EXPECT_EQ(w.states, (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(run_until([&] { return server.hasPendingConnections(); }));
    // The reopened link arrives as a new server-side socket; the closed one is deleted here.
    peer.reset(server.nextPendingConnection());
    tcp.send_bytes("again");
    ASSERT_TRUE(run_until([&] { return peer->bytesAvailable() == 5; }));
}

TEST_F(SocketTest, TcpSecondConnectWhileOpeningIsRefused)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(LOOPBACK, 0));
    TCPConnection tcp(SocketSettings{"127.0.0.1", server.serverPort()});
    // The task runs up to its first wait without being awaited, so this attempt is already under
    // way when the second connect() is made.
    auto first = tcp.connect();
    EXPECT_EQ(QCoro::waitFor(tcp.connect()), ConnectResult::ALREADY_CONNECTING);
    EXPECT_EQ(QCoro::waitFor(std::move(first)), ConnectResult::CONNECTED);
    ASSERT_TRUE(run_until([&] { return server.hasPendingConnections(); }));
    // Takes the one expected connection off the queue, so that a second socket would show up in
    // the next check.
    server.nextPendingConnection();
    EXPECT_FALSE(server.hasPendingConnections()); // one socket only
}

TEST_F(SocketTest, TcpRetriesARefusedPeerUntilItListens)
{
    const quint16 port = free_tcp_port();
    TCPConnection tcp(SocketSettings{"127.0.0.1", port});
    tcp.reconnect_period = 20ms;
    TransportWatcher w(tcp);
    // A refusal is not final: there is no result yet, but connecting() stays true because the
    // retries go on.
    EXPECT_EQ(connect_now(tcp), std::nullopt);
    EXPECT_TRUE(tcp.connecting());

    QTcpServer server;
    ASSERT_TRUE(server.listen(LOOPBACK, port));
    ASSERT_TRUE(run_until([&] { return tcp.connected(); }));
    // The refused attempts reported no state change, so the first entry is the successful connect.
    EXPECT_EQ(w.states, std::vector<bool>{true});
}

TEST_F(SocketTest, TcpReconfigureMovesToTheNewAddressOnlyWhenItDiffers)
{
    QTcpServer a, b;
    ASSERT_TRUE(a.listen(LOOPBACK, 0));
    ASSERT_TRUE(b.listen(LOOPBACK, 0));
    TCPConnection tcp(SocketSettings{"127.0.0.1", a.serverPort()});
    TransportWatcher w(tcp);
    ASSERT_EQ(connect_now(tcp), ConnectResult::CONNECTED);
    // The same address and port again must leave the open link alone; a needless reopen would add
    // false and true to the states.
    EXPECT_TRUE(tcp.reconfigure(QVariantList{"127.0.0.1", a.serverPort()}));
    run_for(20ms);
    EXPECT_EQ(w.states, std::vector<bool>{true});

    EXPECT_TRUE(tcp.reconfigure(QVariantList{"127.0.0.1", b.serverPort()}));
    // The three states are the connect to a, the loss of that link and the connect to b.
    ASSERT_TRUE(run_until([&] { return w.states.size() == 3; }));
    EXPECT_EQ(w.states, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(tcp.port(), b.serverPort());
    EXPECT_TRUE(run_until([&] { return b.hasPendingConnections(); }));
}

TEST_F(SocketTest, UdpTakesRepliesOnlyFromItsPeer)
{
    UdpPeerSocket device, intruder;
    UDPConnection udp(SocketSettings{"127.0.0.1", device.port()});
    TransportWatcher w(udp);
    ASSERT_EQ(connect_now(udp), ConnectResult::CONNECTED);

    EXPECT_EQ(udp.send_bytes("req"), std::nullopt);
    ASSERT_TRUE(run_until([&] {
        device.pump();
        return device.received == "req";
    }));
    // The station's socket is bound to a port the system chose, so the device learns it from the
    // request, as a real one would.
    const quint16 station_port = quint16(device.last->senderPort());

    // The foreign datagram goes first: if it were let through, it would be the first chunk, and
    // the extra time below would reveal a second one.
    intruder.socket.writeDatagram("fake", LOOPBACK, station_port);
    device.socket.writeDatagram("real", LOOPBACK, station_port);
    ASSERT_TRUE(run_until([&] { return w.chunks == 1; }));
    run_for(20ms);
    EXPECT_EQ(w.bytes, "real");
    EXPECT_EQ(w.chunks, 1);
}

// A peer that sends faster than the station reads gets one bounded share per pass of the event
// loop, and what it sent beyond that is read on the next passes, none of it lost: every other
// link and the instruction pipe have their turn in between.
TEST_F(SocketTest, UdpReadsAtMostItsShareInOnePassAndTheRestLater)
{
    UdpPeerSocket device;
    UDPConnection udp(SocketSettings{"127.0.0.1", device.port()});
    TransportWatcher w(udp);
    ASSERT_EQ(connect_now(udp), ConnectResult::CONNECTED);
    udp.send_bytes("req");
    ASSERT_TRUE(run_until([&] {
        device.pump();
        return device.received == "req";
    }));
    const quint16 station_port = quint16(device.last->senderPort());
    // 200 datagrams of 1400 bytes make 280,000 bytes, all of which must arrive in the end.
    const QByteArray datagram(1400, '\x5A');
    constexpr int COUNT = 200;
    // Something else that wants the loop as soon as the first datagram is read.
    std::optional<qsizetype> read_when_other_ran;
    // The zero timer cannot fire inside the read that started it, so the size it records shows how
    // much was read before the loop reached other work.
    udp.add_bytes_callback([&](const QByteArray &) {
        if (w.chunks == 1)
            QTimer::singleShot(0, [&] { read_when_other_ran = w.bytes.size(); });
    });
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(device.socket.writeDatagram(datagram, LOOPBACK, station_port), datagram.size());
    EXPECT_TRUE(run_until([&] { return w.bytes.size() == COUNT * datagram.size(); }));
    ASSERT_TRUE(read_when_other_ran);
    // The limit leaves room for two passes before the timer gets its turn, each with one share and
    // one datagram of 1400 bytes over.
    EXPECT_LE(*read_when_other_ran, 2 * (ProtocolAdapter::MAX_READ_PER_PASS + datagram.size()));
}

TEST_F(SocketTest, UdpWithAnUnusableHostFailsAndRetries)
{
    // The text is no address, so opening fails before a socket is made, yet the link must stay in
    // its retry state.
    UDPConnection udp(SocketSettings{"not an address", 5000});
    udp.reconnect_period = 20ms;
    EXPECT_EQ(connect_now(udp), std::nullopt);
    EXPECT_FALSE(udp.connected());
    EXPECT_TRUE(udp.connecting());
    udp.disconnect();
}

TEST_F(SocketTest, UdpServerAnswersTheFirstPeerUntilReconfigured)
{
    UDPServerConnection server(SocketSettings{"127.0.0.1", 0});
    TransportWatcher w(server);
    ASSERT_EQ(connect_now(server), ConnectResult::CONNECTED);
    // The settings say port 0, so only the bound socket knows the real port.
    const quint16 port = server.bound_port();
    ASSERT_NE(port, 0);

    UdpPeerSocket first, second;
    server.send_bytes("nobody yet"); // no peer: nothing goes anywhere
    first.socket.writeDatagram("hello", LOOPBACK, port);
    ASSERT_TRUE(run_until([&] { return w.chunks == 1; }));
    second.socket.writeDatagram("me too", LOOPBACK, port);
    // Time for the second sender's datagram to arrive and be dropped; without it the check could
    // pass too early.
    run_for(20ms);
    EXPECT_EQ(w.bytes, "hello");

    server.send_bytes("reply");
    ASSERT_TRUE(run_until([&] {
        first.pump();
        return first.received == "reply";
    }));
    second.pump();
    EXPECT_TRUE(second.received.isEmpty());

    // New settings forget the peer: now the second one is heard.
    server.reconfigure(SocketSettings{"localhost", 0});
    ASSERT_TRUE(run_until([&] { return server.connected() && server.bound_port() != 0; }));
    EXPECT_FALSE(server.peer());
    second.socket.writeDatagram("me now", LOOPBACK, server.bound_port());
    ASSERT_TRUE(run_until([&] { return w.chunks == 2; }));
    server.send_bytes("ok");
    ASSERT_TRUE(run_until([&] {
        second.pump();
        return second.received == "ok";
    }));
}
