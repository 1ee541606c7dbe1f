/*
 * Drives the connection server the way the GUI does, by instructions, and checks the outcome on
 * the server's own objects and on fake device transports. The fixture can put a loopback transport
 * under a connection id, so a test reads what would go to the device and injects bytes as if from
 * it. An instruction whose answer is awaited can be checked on the next line; the tests that send
 * one without an answer, or expect a notice, run the event loop first.
 */
#include "HC_Core/connection_controller/managed_connection.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/link_clock.h"
#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/connections/serial_connection.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "loopback_transport.h"
#include "in_process_server.h"
#include "log_capture.h"
#include "pty_pair.h"

#include <QCborArray>
#include <QTcpServer>

using namespace std::chrono_literals;
using namespace instruction_values;
using ID = CommsInstructionID;

namespace {

class Managed : public InProcessServer {
protected:
    // Connection `id` with a fake device transport.
    LoopbackEnd *fake(int id)
    {
        // This makes the connection for the id. Without it, server->connection(id) has nothing to
        // return and the set_connection() call below would go through a null pointer.
        instruct(id, to_int(ID::SET_CONNECTION_NONE));
        auto t = std::make_unique<LoopbackEnd>();
        // Taken before the move, because the connection owns the transport from then on. The
        // pointer is good until that transport is replaced or the connection is deleted.
        LoopbackEnd *raw = t.get();
        server->connection(id)->set_connection(std::move(t));
        return raw;
    }
    // Lets a test wait for a refusal that comes back as a log line and not as an answer.
    LogCapture server_log{getLogger("HC_Core.connection_controller.connection_server")};
};

TEST_F(Managed, AConnectionComesIntoBeingWithItsFirstSetConnection)
{
    const auto first = instruct(0, to_int(ID::SET_CONNECTION_NONE));
    ASSERT_TRUE(first);
    const auto ref = read_channel_reference(*first);
    ASSERT_TRUE(ref);
    // The second instruction finds the connection already there, so it must answer with the same
    // data channel instead of opening another.
    EXPECT_EQ(read_channel_reference(*instruct(0, to_int(ID::SET_CONNECTION_NONE))), ref);
    EXPECT_EQ(server->connection(0)->connection_type(), CommType::NONE);
}

// One first instruction with the transport type it must lead to. The name becomes the test's
// suffix, so it has to be unique and made of letters, digits or underscores.
struct TypeCase {
    const char *name;
    ID instruction;
    CommType type;
    QCborArray params;
};

class FirstInstruction : public Managed, public ::testing::WithParamInterface<TypeCase> {};

// Every kind of link can be the first one of a connection, not only some.
TEST_P(FirstInstruction, CreatesTheConnectionWithThatType)
{
    PtyPair pty;
    QCborArray params = GetParam().params;
    // The port name is known once the pty pair is open, so the serial case gets its parameters
    // here and leaves them empty in the table.
    if (GetParam().type == CommType::SERIAL)
        params = QCborArray{pty.port_name(), 115200, 8, "N", 1};
    // Id 4 has had no instruction yet, so this one must both create the connection and give it its
    // type.
    const auto answer = instruct(4, to_int(GetParam().instruction), params);
    ASSERT_TRUE(answer && read_channel_reference(*answer));
    ASSERT_TRUE(server->connection(4));
    EXPECT_EQ(server->connection(4)->connection_type(), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Types, FirstInstruction,
    ::testing::Values(TypeCase{"none", ID::SET_CONNECTION_NONE, CommType::NONE, {}},
                      TypeCase{"serial", ID::SET_CONNECTION_SERIAL, CommType::SERIAL, {}},
                      TypeCase{"udp", ID::SET_CONNECTION_UDP, CommType::UDP, {"127.0.0.1", 9}},
                      TypeCase{"tcp", ID::SET_CONNECTION_TCP, CommType::TCP, {"127.0.0.1", 9}},
                      TypeCase{"ftdi", ID::SET_CONNECTION_SERIAL_FTDI, CommType::SERIAL_FTDI,
                               {"/dev/ttyUSB_absent", 115200, 8, "E", 1}},
                      TypeCase{"simulator", ID::SET_CONNECTION_SIMULATOR, CommType::SIMULATOR,
                               {QCborArray{}, nullptr, nullptr}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Managed, UnusableSettingsAreRefusedAtOnce)
{
    instruct(0, to_int(ID::SET_CONNECTION_NONE));
    // 70000 does not fit a port number, which ends at 65535. The async form is used because it
    // tells an error apart from an answer without a value, and a refusal is the latter.
    auto out = run_task(client.async_send_instruction(0, to_int(ID::SET_CONNECTION_UDP), QCborArray{"", 70000}));
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(out.value.value_or(std::nullopt).has_value());
    // Refused settings must leave the earlier type in place.
    EXPECT_EQ(server->connection(0)->connection_type(), CommType::NONE);
}

TEST_F(Managed, SameKindReconfiguresAnotherKindReplacesAndSettingsStay)
{
    PtyPair a, b;
    instruct(1, to_int(ID::SET_CONNECTION_SERIAL), QCborArray{a.port_name()});
    ConnectionBase *serial = server->connection(1)->connection();
    client.send_instruction(1, to_int(ID::TOGGLE_HALF_DUPLEX), QCborArray{true});
    instruct(1, to_int(ID::SET_CONNECTION_SERIAL), QCborArray{b.port_name()});
    // The same pointer means the serial transport was reconfigured in place, which also keeps the
    // cast below valid. After the switch to UDP the old transport is gone and this pointer must
    // not be used.
    EXPECT_EQ(server->connection(1)->connection(), serial);
    EXPECT_EQ(static_cast<SerialConnection *>(serial)->settings().port, b.port_name());

    instruct(1, to_int(ID::SET_CONNECTION_UDP), QCborArray{"127.0.0.1", 9});
    EXPECT_EQ(server->connection(1)->connection_type(), CommType::UDP);
    // Half duplex was set while the transport was serial. It belongs to the connection, so the
    // protocol on the new UDP transport must have it too.
    EXPECT_TRUE(server->connection(1)->zvl_protocol()->half_duplex());
}

TEST_F(Managed, ResetWithoutTransportAnswersOne)
{
    instruct(0, to_int(ID::SET_CONNECTION_NONE));
    EXPECT_EQ(instruct(0, to_int(ID::RESET_CONNECTION)), QCborValue(1));
}

// The firmware writer stops a link and opens the port itself: a connect still trying must not
// come back and take the port.
TEST_F(Managed, StopEndsAConnectStillInProgress)
{
    // Listening on port 0 lets the system pick a free port. The number is kept for the real
    // listener further down.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens: every connect fails and the reconnect loop runs
    instruct(2, to_int(ID::SET_CONNECTION_TCP), QCborArray{"127.0.0.1", port});
    instruct(2, to_int(ID::START_CONNECTION));
    run_for(50ms);
    EXPECT_FALSE(instruct(2, to_int(ID::STOP_CONNECTION)).has_value());

    // Now something does listen on that port, so a connect attempt that outlived the stop would
    // succeed and show up as a pending connection.
    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress::LocalHost, port));
    run_for(150ms); // several reconnect periods
    EXPECT_FALSE(device.hasPendingConnections());
    EXPECT_FALSE(server->connection(2)->connection()->connected());
}

TEST_F(Managed, ConnectedNoticesGoToTheGuiOnChangesOnly)
{
    std::vector<bool> notices;
    // Registered before the transport is set, so that the first notice is not missed.
    client.add_permanent_instruction_callback(0, to_int(ID::GET_CONNECTED),
                                              [&](int, int, const QCborValue &p) { notices.push_back(p.toBool()); });
    LoopbackEnd *t = fake(0);
    // The flag last told to the GUI starts as false, so the NONE step inside fake() adds no notice
    // and the first one is true.
    ASSERT_TRUE(run_until([&] { return notices.size() == 1; }));
    t->disconnect(); // the fake does not tell; a real transport does
    // Taking the transport away is what makes the server notice the loss. It also ends the life of
    // t.
    server->connection(0)->set_connection(nullptr);
    ASSERT_TRUE(run_until([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
}

TEST_F(Managed, SendPacketGoesToTheDevice)
{
    LoopbackEnd *t = fake(0);
    // Device id 3, packet id 1 and the single value 2, which must arrive as the one payload byte
    // 0x02.
    EXPECT_EQ(instruct(0, to_int(ID::SEND_PACKET), QCborArray{3, 1, QCborArray{2}}), QCborValue(1));
    ASSERT_EQ(t->sent.size(), 1u);
    const auto p = zvl_protocol::parse_packet(zvl_protocol::packet_splitter(t->sent[0]).frames.at(0));
    EXPECT_EQ(p.device_id, 3);
    EXPECT_EQ(p.payload, QByteArray(1, '\x02'));
}

// A request carries its deadline: one that reaches the server too late is dropped, not sent in a
// late burst; one in time goes out. Other packets have no deadline.
TEST_F(Managed, RequestsPastTheirDeadlineAreDropped)
{
    LoopbackEnd *t = fake(0);
    // The deadline is the fourth parameter, in milliseconds of link_clock. now - 1 has already
    // passed, while now + 10'000 is far enough away that a slow run does not reach it.
    const qint64 now = link_clock::now_ms();
    instruct(0, to_int(ID::SEND_PACKET), QCborArray{3, 96, QCborArray{1}, now - 1});
    EXPECT_TRUE(t->sent.empty());
    EXPECT_EQ(server->connection(0)->stale_requests(), 1u);
    instruct(0, to_int(ID::SEND_PACKET), QCborArray{3, 96, QCborArray{1}, now + 10'000});
    instruct(0, to_int(ID::SEND_PACKET), QCborArray{3, 1, QCborArray{2}});
    // The two are the request that was in time and packet 1, which carries no deadline.
    EXPECT_EQ(t->sent.size(), 2u);
}

TEST_F(Managed, MasterArmPairing)
{
    fake(0);
    // A connection cannot be its own slave. Id 9 does not exist, yet pairing with it succeeds: the
    // passthrough is made with a null slave.
    EXPECT_FALSE(instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{0}).has_value());
    EXPECT_EQ(instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{9}), QCborValue(true));
    ASSERT_TRUE(server->connection(0)->ma_passthrough());
    EXPECT_EQ(server->connection(0)->ma_passthrough()->slave_connection(), nullptr);
}

// A master arm paired again must never drive its former slave.
TEST_F(Managed, RePairingDetachesThePreviousSlave)
{
    LoopbackEnd *master = fake(0);
    LoopbackEnd *first = fake(1);
    LoopbackEnd *second = fake(2);
    instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{1});
    master->receive(QByteArray::fromHex("ab00"));
    EXPECT_EQ(joined(first->sent), QByteArray::fromHex("ab00"));

    instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{2});
    EXPECT_FALSE(server->connection(1)->ma_passthrough());
    EXPECT_FALSE(server->connection(1)->ma_role());
    master->receive(QByteArray::fromHex("cd00"));
    // joined() covers everything the first slave ever got, so cd00 arriving there as well would
    // make this fail.
    EXPECT_EQ(joined(first->sent), QByteArray::fromHex("ab00"));
    EXPECT_EQ(joined(second->sent), QByteArray::fromHex("cd00"));
}

TEST_F(Managed, DeletingASlaveTakesItOutOfThePassthrough)
{
    LoopbackEnd *master = fake(0);
    fake(1);
    instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{1});
    EXPECT_EQ(instruct(1, to_int(ID::DELETE_CONNECTION)), QCborValue(true));
    run_for(5ms);
    EXPECT_FALSE(server->connection(1));
    // The master keeps its passthrough when the slave goes; just the slave pointer in it becomes
    // null.
    ASSERT_TRUE(server->connection(0)->ma_passthrough());
    EXPECT_EQ(server->connection(0)->ma_passthrough()->slave_connection(), nullptr);
    master->receive(QByteArray::fromHex("ab00")); // nowhere to go, and nothing breaks

    client.send_instruction(1, to_int(ID::START_CONNECTION));
    ASSERT_TRUE(run_until([&] { return server_log.contains("Inappropriate instruction id: 10, Connection 1 does not exist"); }));
}

TEST_F(Managed, ControlPacketsOfASlaveGoThroughThePassthrough)
{
    LoopbackEnd *master = fake(0);
    LoopbackEnd *slave = fake(1);
    LoopbackEnd *other = fake(2);
    instruct(0, to_int(ID::ADD_MA_SLAVE), QCborArray{1});
    // The master drives: it reports a driving mode and keeps sending.
    master->receive(zvl_protocol::encode_packet(206, static_cast<int>(PacketID::MODE), QByteArray(1, '\x02')));
    client.send_instruction(1, to_int(ID::SEND_CONTROL_PACKET), QCborArray{1, 2, QCborArray{0.5}});
    // Connection 2 is not paired and gets the same packet after the slave does. Seeing it leave
    // there shows that instructions are being handled, so silence on the slave is not mere
    // slowness.
    client.send_instruction(2, to_int(ID::SEND_CONTROL_PACKET), QCborArray{1, 2, QCborArray{0.5}});
    ASSERT_TRUE(run_until([&] { return !other->sent.empty(); }));
    run_for(5ms);
    // Two outcomes pass: no bytes, or exactly one frame with device 206, packet id 1 and payload
    // 0x02. A control frame before or after it would change the joined bytes.
    EXPECT_TRUE(slave->sent.empty() || joined(slave->sent) == zvl_protocol::encode_packet(206, 1, QByteArray(1, '\x02')))
        << "only the master's own frames reach the slave while it drives";
}

TEST_F(Managed, TheServerEndsWhenTheInstructionChannelCloses)
{
    client_end.is_connected = false;
    static_cast<LoopbackEnd *>(server->instruction_connection())->disconnect();
    // Exactly 1, so the closing has to be reported once and not repeated.
    EXPECT_EQ(channel_closed, 1);
}

} // namespace
