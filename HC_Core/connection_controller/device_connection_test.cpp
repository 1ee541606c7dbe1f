/*
 * Drives the GUI-side connection objects against a real connection server in the same process, the
 * two joined by a pair of loopback ends. A test creates a connection through the client, calls it,
 * and then checks its state or the instruction frames recorded at the client's end. run_task runs
 * a coroutine to its end and keeps its value or its exception, while run_until and run_for let
 * events arrive that no call waits for. Recorded frames accumulate over a test, so the expected
 * counts include what earlier steps sent.
 */
#include "HC_Core/connection_controller/device_connection.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connection_controller/connection_server.h"
#include "HC_Core/connection_controller/link_clock.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/sending_switch.h"
#include "built_codec_library.h"
#include "link_test_support.h"
#include "log_capture.h"
#include "loopback_transport.h"

#include <QCborArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ID = CommsInstructionID;

namespace {

constexpr int POSITION = static_cast<int>(PacketID::POSITION);
constexpr int REQUEST = static_cast<int>(PacketID::REQUEST);

// The GUI side against a connection server in this process, over a loopback instruction channel.
class GuiSide : public ::testing::Test {
protected:
    GuiSide()
    {
        qt_test_app();
        use_built_codec_library();
        auto server_end = std::make_unique<LoopbackEnd>();
        auto client_end = std::make_unique<LoopbackEnd>();
        // The ends are linked while both are still held here, because each is moved into its owner
        // below. The raw pointers stay good, since moving a unique_ptr leaves the object where it
        // is.
        server_end->peer = client_end.get();
        client_end->peer = server_end.get();
        to_server = client_end.get();
        server = std::make_unique<ConnectionServer>(std::move(server_end));
        server->on_channel_closed = [] {};
        // The switch is reached through free functions, not through the fixture, and one test
        // turns it off, so every test starts by setting it on.
        sending_switch::install_plain(true);
        client = std::make_unique<ConnectionClient>(std::move(client_end));
        // Keeps the tests that wait for a missing answer short.
        client->instruction_timeout = 100ms;
    }

    DeviceConnection *create()
    {
        // A failed creation is recorded as a test failure and gives null, which the caller has to
        // check before using the pointer.
        auto c = run_task(client->create_connection());
        EXPECT_TRUE(c.value);
        return c.value.value_or(nullptr);
    }
    // The instructions that went to the server, by id.
    std::vector<QCborValue> sent(ID id) const
    {
        std::vector<QCborValue> out;
        // One write may hold several frames, so each is split before parsing. The first payload
        // byte is the instruction id and the rest is its parameters in CBOR.
        for (const QByteArray &bytes : to_server->sent)
            for (const QByteArray &f : zvl_protocol::packet_splitter(bytes, CommsProtocol::PIPE_ZVL_PROTOCOL).frames) {
                const auto p = zvl_protocol::parse_packet(f, CommsProtocol::PIPE_ZVL_PROTOCOL);
                if (!p.payload.isEmpty() && quint8(p.payload[0]) == to_int(id))
                    out.push_back(QCborValue::fromCbor(p.payload.mid(1)));
            }
        return out;
    }

    // Not owned: it points at the end that the client holds.
    LoopbackEnd *to_server = nullptr;
    std::unique_ptr<ConnectionServer> server;
    std::unique_ptr<ConnectionClient> client;
    // As a member initialiser this runs before the constructor body, so the capture also covers
    // the set-up.
    LogCapture log{getLogger("HC_Core.connection_controller.device_connection")};
};

TEST_F(GuiSide, IdsAreTheSmallestFreeNumbers)
{
    DeviceConnection *a = create();
    DeviceConnection *b = create();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->connection_device_id, 0);
    EXPECT_EQ(b->connection_device_id, 1);
    // Frees 0 while 1 is still taken, so the next connection must get 0 and not 2.
    run_task(client->remove_connection(0));
    EXPECT_EQ(create()->connection_device_id, 0);
}

// A set-type the server refuses, or never answers, is a failure: the type is not recorded, and a
// connection that could not be created gives its id back.
TEST_F(GuiSide, FailedSetTypeIsReportedAndNotRecorded)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    // This call fails by the server's answer, the SERIAL one below by the time-out; both must
    // surface as the same exception type.
    auto refused = run_task(c->set_type(CommType::UDP, QCborArray{"", 0}));
    EXPECT_TRUE(refused.error_as<SetTypeError>());
    EXPECT_EQ(c->connection_type(), CommType::NONE);

    to_server->pass = [](const QByteArray &) { return false; }; // the server hears nothing more
    auto unanswered = run_task(c->set_type(CommType::SERIAL, QCborArray{"/dev/null"}));
    EXPECT_TRUE(unanswered.error_as<SetTypeError>());
    EXPECT_EQ(c->connection_type(), CommType::NONE);

    // c still holds id 0, so this attempt takes 1 and has to give it back when it fails.
    auto failed = run_task(client->create_connection());
    EXPECT_TRUE(failed.error_as<SetTypeError>());
    to_server->pass = nullptr;
    EXPECT_EQ(create()->connection_device_id, 1) << "the failed id is free again";
}

TEST_F(GuiSide, ConnectedFollowsTheServerForEveryTypeIncludingFtdi)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    ASSERT_TRUE(run_task(c->set_type(CommType::SERIAL_FTDI, QCborArray{"/dev/ttyUSB_absent"})).value);
    EXPECT_EQ(c->connection_type(), CommType::SERIAL_FTDI);
    EXPECT_FALSE(c->connected()) << "nothing is connected until the server says so";
    // The notice is sent by hand for id 0, the first connection created, so the flag can be seen
    // to follow the server without a device being there.
    server->protocol().send_instruction(0, to_int(ID::GET_CONNECTED), true);
    ASSERT_TRUE(run_until([&] { return c->connected(); }));
}

TEST_F(GuiSide, SendingDisabledDropsPacketsButNotOverrides)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    sending_switch::set_enabled(false);
    c->send(1, 2, PacketValue::floats({0.5f}));
    EXPECT_TRUE(sent(ID::SEND_PACKET).empty());
    // The task itself must succeed: the outer value is present and the inner optional is empty,
    // which tells a suppressed request from one that threw.
    const auto disabled = run_task(c->request(1, POSITION));
    ASSERT_TRUE(disabled.value);
    EXPECT_FALSE(disabled.value->has_value()) << "a request while sending is disabled gives nothing";
    c->send(1, 2, PacketValue::floats({0.5f}), true);
    ASSERT_EQ(sent(ID::SEND_PACKET).size(), 1u);
    // A packet other than a REQUEST has three elements and no deadline. 0.5 is exact as a float,
    // so it still compares equal as a CBOR double.
    EXPECT_EQ(sent(ID::SEND_PACKET)[0], QCborValue(QCborArray{1, 2, QCborArray{0.5}}));
}

// A request carries its deadline, a moment ahead; while the pipe to the server holds a backlog, a
// request is not added to it (it could not go out in time), but a MODE still is.
TEST_F(GuiSide, RequestsCarryADeadlineAndAreNotQueuedBehindABackedUpPipe)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    // Read ahead of the send, so that the deadline lies between two known bounds. If this gives
    // 1000 and the send happens at 1003, the deadline is 1253: at least 1250, and at most 250 past
    // the later reading.
    const qint64 before = link_clock::now_ms();
    c->send(1, REQUEST, PacketValue::ints({POSITION}));
    ASSERT_EQ(sent(ID::SEND_PACKET).size(), 1u);
    const QCborArray request = sent(ID::SEND_PACKET)[0].toArray();
    ASSERT_EQ(request.size(), 4);
    EXPECT_GE(request[3].toInteger(), before + link_clock::REQUEST_LIFETIME.count());
    EXPECT_LE(request[3].toInteger(), link_clock::now_ms() + link_clock::REQUEST_LIFETIME.count());

    // One byte over the limit, 16385, because a backlog of exactly 16384 still lets requests
    // through.
    to_server->unsent = DeviceConnection::MAX_PIPE_BACKLOG_FOR_REQUESTS + 1;
    c->send(1, REQUEST, PacketValue::ints({POSITION}));
    c->send(255, static_cast<int>(PacketID::MODE), PacketValue::ints({1}), true);
    // The two are the first request and the MODE; the second request shows up only in the stale
    // count.
    ASSERT_EQ(sent(ID::SEND_PACKET).size(), 2u);
    EXPECT_EQ(sent(ID::SEND_PACKET)[1], QCborValue(QCborArray{255, 1, QCborArray{1}}));
    EXPECT_EQ(c->stale_requests(), 1u);
}

TEST_F(GuiSide, RequestBeforeTheDataChannelGivesAnEmptyList)
{
    // Built directly instead of through the client, so no set-type answer has opened a data
    // channel. Sending is on, so the result is an empty value and not an empty optional.
    DeviceConnection c(&client->protocol(), 9);
    auto out = run_task(c.request(1, POSITION));
    ASSERT_TRUE(out.value && *out.value);
    EXPECT_EQ(**out.value, PacketValue::ints({}));
    EXPECT_TRUE(log.contains("request(): _zvl_comm_protocol is not initialised."));
}

TEST_F(GuiSide, HeartbeatAsksForEveryKeyAndStopsWithTheLastCallback)
{
    UdpDevice device;
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    ASSERT_TRUE(run_task(c->set_type(CommType::UDP, QCborArray{"127.0.0.1", device.port()})).value);
    ASSERT_TRUE(run_task(c->start()).value);
    std::vector<PacketValue> got;
    const auto token = c->add_heartbeat_callback(3, POSITION, [&](int, int, const PacketValue &v) { got.push_back(v); }, 20.0);
    // Two replies show that the poll repeats and is not a single request.
    ASSERT_TRUE(run_until([&] { return got.size() >= 2; }));
    EXPECT_EQ(got[0], PacketValue::floats({1.5f}));
    for (const auto &r : sent(ID::SEND_PACKET))
        EXPECT_EQ(r.toArray().at(1).toInteger(), REQUEST);
    c->remove_heartbeat_callback(token);
    EXPECT_FALSE(c->heartbeat_running());
    // Lets a pass already under way finish before the count is taken. The 120 ms that follow span
    // two periods of 50 ms at 20 Hz, so a loop still running would raise the count.
    run_for(20ms);
    const auto count = sent(ID::SEND_PACKET).size();
    run_for(120ms);
    EXPECT_EQ(sent(ID::SEND_PACKET).size(), count);
}

TEST_F(GuiSide, HalfDuplexLowersTheHeartbeatCap)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    c->toggle_half_duplex(true);
    EXPECT_EQ(c->max_heartbeat_frequency(), 10.0);
    c->toggle_half_duplex(false);
    EXPECT_EQ(c->max_heartbeat_frequency(), 20.0);
    // Each toggle must also reach the server, not just change the local cap.
    EXPECT_EQ(sent(ID::TOGGLE_HALF_DUPLEX).size(), 2u);
}

} // namespace

namespace {

// The simulated boards are a link like any other: a joint answers through the data channel.
TEST_F(GuiSide, ASimulatedJointAnswersThroughTheDataChannel)
{
    DeviceConnection *c = create();
    ASSERT_TRUE(c);
    QCborArray joints; // one joint; appended, since brace-initialising from one array copies it
    joints.append(QCborArray{2, 0, 0.5, 0.0, 0.0});
    ASSERT_TRUE(run_task(c->set_type(CommType::SIMULATOR, QCborArray{joints, nullptr, nullptr})).value);
    EXPECT_EQ(server->connection(0)->connection_type(), CommType::SIMULATOR);
    ASSERT_TRUE(run_task(c->start()).value);
    // The connected flag arrives by a separate notice, so the test waits for it before asking the
    // joint anything.
    ASSERT_TRUE(run_until([&] { return c->connected(); }));
    // One second instead of the default 0.2 s leaves room for a slow test machine.
    auto reply = run_task(c->request(2, POSITION, 1s));
    ASSERT_TRUE(reply.value && *reply.value) << (reply.error_as<std::exception>() ? *reply.error_as<std::exception>() : "");
    EXPECT_TRUE((*reply.value)->is_float_list());
}

} // namespace
