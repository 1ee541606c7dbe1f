// The device link end to end with the real connection server: the program started in its
// connection-server role, the GUI side in this process, devices on a pseudo-terminal, UDP and
// TCP on 127.0.0.1.
#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/protocols/instruction_values.h"
#include "HC_Core/sending_switch.h"
#include "built_codec_library.h"
#include "link_test_support.h"
#include "pty_pair.h"

#include <QCborArray>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

#ifndef HC_HUD_PROGRAM
// The sanitizer build has no program to start.
TEST(LinkServer, NeedsTheProgram) { GTEST_SKIP() << "the program is not built in this configuration"; }
#else
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connection_controller/connection_server_process.h"

using namespace std::chrono_literals;
using ID = CommsInstructionID;

namespace {

constexpr int POSITION = static_cast<int>(PacketID::POSITION);

class LinkServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        use_built_codec_library();
        QString error;
        server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
        ASSERT_TRUE(server) << error.toStdString();
        sending_switch::install_plain(true);
        client = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server->take_instruction_pipe()),
                                                    [this] { ++recoveries; });
        ASSERT_TRUE(run_until([&] { return client->instruction_connection()->connected(); }, 10s));
    }
    void TearDown() override
    {
        client.reset();
        if (server)
            EXPECT_TRUE(run_until([&] { return !server->running(); }, 5s)) << "the server must end with its channel";
        server.reset();
    }

    DeviceConnection *new_connection()
    {
        auto c = run_task(client->create_connection());
        EXPECT_TRUE(c.value) << (c.error_as<std::exception>() ? *c.error_as<std::exception>() : "");
        return c.value.value_or(nullptr);
    }

    std::unique_ptr<hc_hud::ConnectionServerProcess> server;
    std::unique_ptr<ConnectionClient> client;
    int recoveries = 0;
};

TEST_F(LinkServer, RequestToAUdpDeviceIsAnsweredThroughTheDataChannel)
{
    UdpDevice device;
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->connection_device_id, 0);
    ASSERT_TRUE(run_task(c->set_type(CommType::UDP, QCborArray{"127.0.0.1", device.port()})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }));

    auto reply = run_task(c->request(3, POSITION, 1s));
    ASSERT_TRUE(reply.value) << (reply.error_as<std::exception>() ? *reply.error_as<std::exception>() : "");
    EXPECT_EQ(*reply.value, PacketValue::floats({1.5f}));

    // Frames the device sends unasked reach the packet callbacks too.
    std::vector<PacketValue> seen;
    c->add_packet_callback(4, POSITION, [&](int, int, const PacketValue &v) { seen.push_back(v); });
    device.send(zvl_protocol::encode_packet(4, POSITION, float_payload({-2.0f})));
    ASSERT_TRUE(run_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], PacketValue::floats({-2.0f}));
}

TEST_F(LinkServer, SerialDeviceOnAPseudoTerminalAnswersAndItsLossIsReported)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    std::vector<bool> notices;
    c->connected_callbacks.add([&](bool f) { notices.push_back(f); });
    ASSERT_TRUE(run_task(c->set_type(CommType::SERIAL, QCborArray{pty.port_name(), 115200, 8, "N", 1})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));

    std::optional<TaskOutcome<std::optional<PacketValue>>> reply;
    [](DeviceConnection *c, auto *out) -> QCoro::Task<> {
        *out = co_await capture_outcome(c->request(2, POSITION, 2s));
    }(c, &reply);
    std::string asked;
    ASSERT_TRUE(run_until([&] { asked += pty.read_device(1); return asked.find('\0') != std::string::npos; }, 3s));
    const auto request = zvl_protocol::parse_packet(QByteArray::fromStdString(asked.substr(0, asked.find('\0'))));
    EXPECT_EQ(request.device_id, 2);
    EXPECT_EQ(request.packet_id, static_cast<int>(PacketID::REQUEST));
    pty.write_device(zvl_protocol::encode_packet(2, POSITION, float_payload({0.75f})).toStdString());
    ASSERT_TRUE(run_until([&] { return reply.has_value(); }, 3s));
    ASSERT_TRUE(reply->value && *reply->value);
    EXPECT_EQ(**reply->value, PacketValue::floats({0.75f}));

    pty.unplug();
    ASSERT_TRUE(run_until([&] { return !c->connected(); }, 5s));
    EXPECT_EQ(notices.front(), true);
    EXPECT_EQ(notices.back(), false);
}

// A firmware update stops the link and hands the port to its own bootloader traffic. Requests the
// server still held for a half-duplex batch must not follow once the link is started again: the
// board is then in its bootloader, which takes any byte for a command.
TEST_F(LinkServer, NothingQueuedBeforeTheLinkWasTakenReachesThePortWhenItIsGivenBack)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    c->toggle_half_duplex(true);
    ASSERT_TRUE(run_task(c->set_type(CommType::SERIAL, QCborArray{pty.port_name(), 115200, 8, "N", 1})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));

    // Nine silent devices: three batches, each waiting for replies that never come.
    const int MODE = static_cast<int>(PacketID::MODE);
    const int REQUEST = static_cast<int>(PacketID::REQUEST);
    for (int device = 1; device <= 9; ++device)
        c->send(device, REQUEST, PacketValue::ints({MODE}));
    ASSERT_TRUE(run_task(c->stop()).value);
    ASSERT_TRUE(run_until([&] { return !c->connected(); }, 5s));
    // Sent while the link is taken: dropped as well.
    c->send(1, REQUEST, PacketValue::ints({MODE}), true);
    // What went out before the link was taken is no concern here.
    while (!pty.read_device(50).empty()) {
    }

    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
    EXPECT_EQ(pty.read_device(600), "") << "a request queued before the link was taken was sent after it";

    // The link given back carries new packets again.
    c->send(4, REQUEST, PacketValue::ints({MODE}));
    std::string asked;
    ASSERT_TRUE(run_until([&] { asked += pty.read_device(10); return asked.find('\0') != std::string::npos; }, 3s));
    const auto request = zvl_protocol::parse_packet(QByteArray::fromStdString(asked.substr(0, asked.find('\0'))));
    EXPECT_EQ(request.device_id, 4);
    EXPECT_EQ(request.packet_id, REQUEST);
}

TEST_F(LinkServer, ARequestWhileAToolHasTheLinkIsAnsweredAtOnceThatTheLinkIsBusy)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    ASSERT_TRUE(run_task(c->set_type(CommType::SERIAL, QCborArray{pty.port_name(), 115200, 8, "N", 1})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
    std::vector<QCborValue> answers;
    client->protocol().add_permanent_instruction_callback(
        c->connection_device_id, to_int(ID::REQUEST),
        [&](int, int, const QCborValue &parameters) { answers.push_back(parameters); });
    const auto ask = [&](double timeout_s) {
        answers.clear();
        client->protocol().send_instruction(c->connection_device_id, to_int(ID::REQUEST),
                                            QCborArray{3, POSITION, timeout_s});
    };

    // Taken, as a firmware writer takes it: the answer comes at once, not after the 30 s asked for.
    ASSERT_TRUE(run_task(c->stop()).value);
    QElapsedTimer took;
    took.start();
    ask(30.0);
    ASSERT_TRUE(run_until([&] { return !answers.empty(); }, 3s));
    EXPECT_LT(took.elapsed(), 3000);
    const QCborArray busy = answers.front().toArray();
    ASSERT_EQ(busy.size(), 3);
    EXPECT_EQ(busy[0].toInteger(), 3);
    EXPECT_EQ(busy[1].toInteger(), POSITION);
    EXPECT_TRUE(instruction_values::is_link_busy_marker(busy[2]));
    EXPECT_EQ(pty.read_device(100), "") << "nothing goes to the port while the link is taken";

    // Given back, a silent device's request times out as before.
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
    ask(0.2);
    ASSERT_TRUE(run_until([&] { return !answers.empty(); }, 5s));
    EXPECT_TRUE(instruction_values::is_timeout_marker(answers.front().toArray().at(2)));
}

TEST_F(LinkServer, ConnectedNoticesFollowATcpDeviceThatGoesAwayAndComesBack)
{
    auto listener = std::make_unique<QTcpServer>();
    ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0));
    const quint16 port = listener->serverPort();
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    ASSERT_TRUE(run_task(c->set_type(CommType::TCP, QCborArray{"127.0.0.1", port})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected() && listener->hasPendingConnections(); }, 5s));
    QTcpSocket *peer = listener->nextPendingConnection();

    // The device goes away.
    listener->close();
    peer->abort();
    ASSERT_TRUE(run_until([&] { return !c->connected(); }, 5s));

    // And comes back on the same port: the server reconnects by itself.
    listener = std::make_unique<QTcpServer>();
    ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
}

TEST_F(LinkServer, KillingTheServerIsNoticedByTheGuiSide)
{
    DeviceConnection *c = new_connection();
    ASSERT_TRUE(c);
    ::kill(pid_t(server->pid()), SIGKILL);
    // A device's data channel may be the first to see the server gone and start the recovery;
    // the instruction pipe must follow.
    ASSERT_TRUE(run_until([&] { return recoveries > 0; }, 5s));
    EXPECT_TRUE(run_until([&] { return !client->instruction_connection()->connected(); }, 5s));
}

// A data channel drives an arm: only the one client that presents the token may write to it.
TEST_F(LinkServer, NoOtherLocalClientCanSendAByteToTheDevice)
{
    UdpDevice device;
    // The set-connection answer without joining the channel yet.
    auto answer = run_task(client->protocol().async_send_instruction(
        7, to_int(ID::SET_CONNECTION_UDP), QCborArray{"127.0.0.1", device.port()}));
    ASSERT_TRUE(answer.value && *answer.value);
    const auto ref = instruction_values::read_channel_reference(**answer.value);
    ASSERT_TRUE(ref);
    ASSERT_TRUE(run_task(client->protocol().async_send_instruction(7, to_int(ID::START_CONNECTION))).value);

    const QByteArray frame = zvl_protocol::encode_packet(1, POSITION, float_payload({9.0f}));
    QLocalSocket rogue;
    rogue.connectToServer(ref->name);
    ASSERT_TRUE(rogue.waitForConnected(2000));
    rogue.write(QByteArray(ref->token.size(), 'x') + frame + frame);
    rogue.flush();
    ASSERT_TRUE(run_until([&] { return rogue.state() == QLocalSocket::UnconnectedState; }, 5s))
        << "a client with a wrong token is dropped";
    run_for(100ms);
    EXPECT_EQ(device.bytes_received, 0);

    // The rightful client gets through ...
    PipeConnection gui(PipeReference{ref->name, ref->token});
    run_task(gui.connect());
    ASSERT_TRUE(gui.connected());
    gui.send_bytes(frame);
    ASSERT_TRUE(run_until([&] { return device.bytes_received > 0; }, 3s));
    EXPECT_EQ(device.received.at(0).device_id, 1);

    // ... and nobody after it.
    const qint64 before = device.bytes_received;
    QLocalSocket late;
    late.connectToServer(ref->name);
    if (late.waitForConnected(500)) {
        late.write(ref->token + frame);
        late.flush();
    }
    run_for(100ms);
    EXPECT_EQ(device.bytes_received, before);
}

} // namespace
#endif
