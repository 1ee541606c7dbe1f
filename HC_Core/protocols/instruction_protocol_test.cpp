/*
 * Drives both ends of the instruction channel over an in-process pipe pair, then checks the CBOR
 * forms of the values it carries. The client sits on end a and the server on end b, so a.sent
 * holds instructions and b.sent holds answers and notices. Tests queue work first and then turn
 * the event loop with run_until or run_for, since handlers and waiting tasks make progress there.
 * A test that must control when answers arrive sets a filter on end b, which parks the server's
 * frames in held until they are released. The value tests at the end need no pipe.
 */
#include "HC_Core/protocols/instruction_protocol.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/instruction_values.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "log_capture.h"
#include "loopback_transport.h"
#include "qt_test_support.h"

#include <QCborArray>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace instruction_values;
using ID = CommsInstructionID;

namespace {

// What a waited instruction came to, for tasks started side by side.
struct Outcome {
    // Set on both ways out, answer or timeout, so a test can wait on this flag alone and then look
    // at the other two.
    bool done = false;
    bool timed_out = false;
    // Stays empty after a timeout and also after a false-valued answer; timed_out tells the two
    // apart.
    std::optional<QCborValue> answer;
};

// The task starts running when called and goes on when the returned Task is dropped, which lets a
// test start several side by side. The outcome is shared, so it outlives whichever of test and
// task ends first; the client is a plain reference and must outlive the task. Only a timeout is
// caught, so another exception would leave done false and the waiting test would fail.
QCoro::Task<> send_and_record(InstructionClientProtocol &client, int cid, ID id, QCborValue params,
                              std::shared_ptr<Outcome> out, std::chrono::milliseconds timeout = INSTRUCTION_TIMEOUT)
{
    try {
        out->answer = co_await client.async_send_instruction(cid, to_int(id), params, timeout);
    } catch (const InstructionTimeoutError &) {
        out->timed_out = true;
    }
    out->done = true;
}

class Instructions : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
    // Declared before the protocols so that it is destroyed after them: they use its two ends
    // without owning them.
    LoopbackPair pipe;
    InstructionServerProtocol server{&pipe.b};
    InstructionClientProtocol client{&pipe.a};
    LogCapture log{getLogger("HC_Core.protocols.instruction_protocol")};
};

TEST_F(Instructions, SendPacketFrameCarriesTheConnectionIdAndItsAnswerIsDropped)
{
    // The handler folds both ids into one number: connection 3 and instruction 20 give 3 * 1000 +
    // 20 = 3020. It also returns an answer, although a plain send registers no waiter for one.
    std::vector<std::pair<int, QCborValue>> seen;
    server.add_instruction_callback(3, ANY_INSTRUCTION, [&](int cid, int iid, const QCborValue &p) {
        seen.emplace_back(cid * 1000 + iid, p);
        return std::optional<QCborValue>(1);
    });
    const QCborArray params{1, 2, QByteArray("\x01\x02", 2)};
    client.send_instruction(3, to_int(ID::SEND_PACKET), params);
    ASSERT_EQ(pipe.a.sent.size(), 1u);
    // The sent bytes are taken apart by the frame code itself rather than by the server, so the
    // layout is checked independently of the receiving end.
    const auto frame = zvl_protocol::parse_packet(zvl_protocol::packet_splitter(pipe.a.sent[0],
                                                  CommsProtocol::PIPE_ZVL_PROTOCOL).frames.at(0),
                                                  CommsProtocol::PIPE_ZVL_PROTOCOL);
    EXPECT_EQ(frame.device_id, 3);
    EXPECT_EQ(frame.packet_id, 207);
    EXPECT_EQ(quint8(frame.payload[0]), to_int(ID::SEND_PACKET));

    // A frame sent by b proves that the handler ran and its answer left. The short run after the
    // checks gives that answer time to reach the client, which must drop it.
    ASSERT_TRUE(run_until([&] { return !pipe.b.sent.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 3020);
    EXPECT_EQ(seen[0].second, QCborValue(params)); // the byte string stayed a byte string
    run_for(20ms);
    EXPECT_EQ(client.pending_waiters(), 0u);
}

TEST_F(Instructions, HandlersAreFoundByKeyThenCatchAllThenMissed)
{
    // Three instructions, one for each step of the lookup: connection 1 has an exact handler for
    // START_CONNECTION, its STOP_CONNECTION falls to the catch-all, and connection 2 has no
    // handler of its own, so it goes to the missed callback. The order of calls also shows that
    // one match ends the search.
    std::vector<std::string> calls;
    server.add_instruction_callback(1, to_int(ID::START_CONNECTION), [&](int, int, const QCborValue &) {
        calls.push_back("exact");
        return std::optional<QCborValue>();
    });
    server.add_instruction_callback(1, ANY_INSTRUCTION, [&](int, int, const QCborValue &) {
        calls.push_back("any");
        return std::optional<QCborValue>();
    });
    server.add_missed_instruction_callback([&](int, int, const QCborValue &) {
        calls.push_back("missed");
        return std::optional<QCborValue>();
    });
    client.send_instruction(1, to_int(ID::START_CONNECTION));
    client.send_instruction(1, to_int(ID::STOP_CONNECTION));
    client.send_instruction(2, to_int(ID::START_CONNECTION));
    ASSERT_TRUE(run_until([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"exact", "any", "missed"}));
}

TEST_F(Instructions, WaitedInstructionsRunOneAfterTheOther)
{
    // The answer is the connection id plus 100, because a bare 0 for connection 0 would count as
    // false and reach the caller as nothing. Using two connections shows that the lock covers the
    // whole client and not one connection.
    std::vector<int> order;
    server.add_missed_instruction_callback([&](int cid, int, const QCborValue &) {
        order.push_back(cid);
        return std::optional<QCborValue>(QCborValue(cid + 100));
    });
    // Hold the first answer back: the second instruction must not even be sent before it comes.
    pipe.b.pass = [](const QByteArray &) { return false; };
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    send_and_record(client, 0, ID::SET_CONNECTION_NONE, {}, first);
    send_and_record(client, 1, ID::SET_CONNECTION_NONE, {}, second);
    ASSERT_TRUE(run_until([&] { return order.size() == 1; }));
    // Gives a wrongly unlocked second instruction time to show up in a.sent. The wait must stay
    // well below the one-second default timeout, or the first instruction would end by timing out.
    run_for(20ms);
    EXPECT_EQ(pipe.a.sent.size(), 1u);
    // The filter goes before the held frame is released; otherwise the answer to the second
    // instruction would be parked as well.
    pipe.b.pass = nullptr;
    pipe.b.release_held();
    ASSERT_TRUE(run_until([&] { return first->done && second->done; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(first->answer, QCborValue(100));
    EXPECT_EQ(second->answer, QCborValue(101));
}

TEST_F(Instructions, AnInstructionNobodyHandlesTimesOutAndLeavesNoWaiter)
{
    // Without a handler the server sends nothing, so the timeout is the only way out. The 50 ms
    // given here appear in the log as 0.05 seconds.
    auto out = std::make_shared<Outcome>();
    send_and_record(client, 7, ID::START_CONNECTION, {}, out, 50ms);
    ASSERT_TRUE(run_until([&] { return out->done; }));
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(client.pending_waiters(), 0u);
    EXPECT_TRUE(log.contains("Did not receive callback from instruction within 0.05 seconds"));
}

// The answer to an instruction that timed out arrives while the next instruction of the same
// kind waits: it must not be taken as that instruction's answer.
TEST_F(Instructions, ALateAnswerIsNeverTakenByTheNextInstruction)
{
    // Both instructions have the same connection and instruction id, so only the sequence number
    // can tell their answers apart. The call count makes the first answer "stale" and the second
    // "fresh".
    int calls = 0;
    server.add_instruction_callback(0, ANY_INSTRUCTION, [&](int, int, const QCborValue &) {
        return std::optional<QCborValue>(QCborValue(++calls == 1 ? "stale" : "fresh"));
    });
    pipe.b.pass = [](const QByteArray &) { return false; };
    auto first = std::make_shared<Outcome>();
    send_and_record(client, 0, ID::RESET_CONNECTION, {}, first, 30ms);
    ASSERT_TRUE(run_until([&] { return first->done; }));
    EXPECT_TRUE(first->timed_out);

    auto second = std::make_shared<Outcome>();
    // The longer timeout leaves room to collect both answers in held before they are released
    // together.
    send_and_record(client, 0, ID::RESET_CONNECTION, {}, second, 500ms);
    ASSERT_TRUE(run_until([&] { return pipe.b.held.size() == 2; }));
    pipe.b.pass = nullptr;
    pipe.b.release_held(); // the stale answer first, then the fresh one
    ASSERT_TRUE(run_until([&] { return second->done; }));
    EXPECT_EQ(second->answer, QCborValue("fresh"));
}

TEST_F(Instructions, FalseAnswerGivesNothingWithoutTimingOut)
{
    // False is a real answer on the wire: it ends the wait at once but comes out as an empty
    // optional, unlike a handler that returns nothing and lets the client time out.
    server.add_missed_instruction_callback([](int, int, const QCborValue &) { return std::optional<QCborValue>(false); });
    auto out = std::make_shared<Outcome>();
    send_and_record(client, 0, ID::STOP_CONNECTION, {}, out);
    ASSERT_TRUE(run_until([&] { return out->done; }));
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->answer.has_value());
}

TEST_F(Instructions, AHandlerErrorIsLoggedAndAnsweredWithNothing)
{
    server.add_missed_instruction_callback([](int, int, const QCborValue &) -> std::optional<QCborValue> {
        throw std::runtime_error("boom");
    });
    // The exception must stay inside the server. No answer is sent for it, so the client sees a
    // timeout, and the log names connection 4, instruction 10 and the parameters [1].
    auto out = std::make_shared<Outcome>();
    send_and_record(client, 4, ID::START_CONNECTION, QCborArray{1}, out, 50ms);
    ASSERT_TRUE(run_until([&] { return out->done; }));
    EXPECT_TRUE(out->timed_out);
    EXPECT_TRUE(log.contains("Callback error (4, 10, [1]), boom"));
}

TEST_F(Instructions, LongParameterListsTravelInOneFrameWithLengthByte255)
{
    // The values run from 0 to 255 and then from 0 to 43. At one or two bytes an item the payload
    // is far longer than a length byte can express.
    QCborArray big;
    for (int i = 0; i < 300; ++i)
        big.append(i % 256);
    // Starts out undefined, so its turning into an array marks the arrival of the frame.
    QCborValue got;
    server.add_missed_instruction_callback([&](int, int, const QCborValue &p) {
        got = p;
        return std::optional<QCborValue>();
    });
    client.send_instruction(0, to_int(ID::SEND_PACKET), big);
    ASSERT_EQ(pipe.a.sent.size(), 1u);
    const auto split = zvl_protocol::packet_splitter(pipe.a.sent[0], CommsProtocol::PIPE_ZVL_PROTOCOL);
    ASSERT_EQ(split.frames.size(), 1);
    ASSERT_TRUE(run_until([&] { return got.isArray(); }));
    EXPECT_EQ(got, QCborValue(big));
    // The length byte of the decoded frame: payload + 4 capped at 255.
    const auto raw = frame_coding::read_optionless_frame(split.frames[0], true);
    EXPECT_EQ(raw.length_byte, 255);
}

TEST_F(Instructions, PermanentHandlersHearEveryNotice)
{
    // Notices are sent by the server unasked and carry no sequence number, so they are matched by
    // connection and instruction id alone.
    std::vector<bool> flags;
    const auto token = client.add_permanent_instruction_callback(
        5, to_int(ID::GET_CONNECTED), [&](int, int, const QCborValue &p) { flags.push_back(p.toBool()); });
    server.send_instruction(5, to_int(ID::GET_CONNECTED), true);
    server.send_instruction(5, to_int(ID::GET_CONNECTED), false);
    server.send_instruction(6, to_int(ID::GET_CONNECTED), true); // another connection's
    ASSERT_TRUE(run_until([&] { return flags.size() == 2; }));
    // Lets the notice for connection 6 arrive too, so a handler that ignored the connection id
    // would be caught with a third flag.
    run_for(10ms);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    client.remove_permanent_instruction_callback(5, to_int(ID::GET_CONNECTED), token);
    server.send_instruction(5, to_int(ID::GET_CONNECTED), true);
    run_for(10ms);
    EXPECT_EQ(flags.size(), 2u);
}

TEST_F(Instructions, IdsThatDoNotFitTheirByteAreRefused)
{
    // Both ids must lie in 0 to 255. Each is tried with the other one valid, and nothing may reach
    // the pipe when the call throws.
    EXPECT_THROW(client.send_instruction(0, 300), InstructionError);
    EXPECT_THROW(client.send_instruction(256, 1), InstructionError);
    EXPECT_TRUE(log.contains("send_instruction(): Unable to generate data bytes"));
    EXPECT_TRUE(pipe.a.sent.empty());
}

TEST_F(Instructions, FramesOfAnotherPacketIdAreDropped)
{
    int calls = 0;
    server.add_missed_instruction_callback([&](int, int, const QCborValue &) {
        ++calls;
        return std::optional<QCborValue>();
    });
    // The payload byte 0x0a is the id of START_CONNECTION, so only the packet id, 12 instead of
    // 207, can be the reason for the drop. The frame is handed straight to end b, and the checks
    // follow without turning the event loop.
    pipe.b.receive(zvl_protocol::encode_packet(0, 12, QByteArray("\x0a", 1), CommsProtocol::PIPE_ZVL_PROTOCOL));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.contains("Unexpected Instruction ID: 12"));
}

// ---------------------------------------------------------------------------------------------

struct ValueCase {
    // Becomes the suffix of the test name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char *name;
    PacketValue value;
};

class PacketValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PacketValues, SurviveTheTripThroughCbor)
{
    // Goes through real bytes, not just through the QCborValue in memory. The reals in the cases,
    // such as 0.25 and -1.5, are exact in both float and double, so plain equality holds.
    const QCborValue wire = QCborValue::fromCbor(from_packet_value(GetParam().value).toCbor());
    EXPECT_EQ(to_packet_value(wire), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PacketValues,
    ::testing::Values(ValueCase{"none", PacketValue()}, ValueCase{"integer", PacketValue::integer(-7)},
                      ValueCase{"real", PacketValue::real(0.25f)}, ValueCase{"ints", PacketValue::ints({1, 2, 255})},
                      ValueCase{"floats", PacketValue::floats({1.0f, -1.5f})},
                      ValueCase{"bytes", PacketValue::bytes({1, 2, 255})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InstructionValues, BytesAndIntegerListsStayApart)
{
    // Same numbers, different kinds: bytes travel as a CBOR byte string and integers as an array,
    // which is all the reader has to tell them apart.
    EXPECT_TRUE(to_packet_value(from_packet_value(PacketValue::bytes({1, 2})))->is_bytes());
    EXPECT_TRUE(to_packet_value(from_packet_value(PacketValue::ints({1, 2})))->is_int_list());
    // A list with one real in it is a float list.
    EXPECT_EQ(to_packet_value(QCborArray{1, 2.5}), PacketValue::floats({1.0f, 2.5f}));
    EXPECT_FALSE(to_packet_value(QCborValue("text")).has_value());
    // 2^40 is a valid CBOR integer but exceeds 32 bits, so it is refused rather than cut.
    EXPECT_FALSE(to_packet_value(QCborValue(qint64(1) << 40)).has_value());
}

TEST(InstructionValues, ChannelReferenceAndTimeoutMarkerAreTheirOwnKinds)
{
    const ChannelReference ref{"hc_hud_abc", QByteArray(16, '\x5a')};
    const QCborValue wire = QCborValue::fromCbor(channel_reference(ref).toCbor());
    EXPECT_EQ(read_channel_reference(wire), ref);
    // A bare string with the right name is no reference; the tag decides. Likewise a plain null is
    // no timeout marker, although the marker wraps a null.
    EXPECT_FALSE(read_channel_reference(QCborValue("hc_hud_abc")).has_value());
    EXPECT_FALSE(is_timeout_marker(wire));
    EXPECT_TRUE(is_timeout_marker(QCborValue::fromCbor(timeout_marker().toCbor())));
    EXPECT_FALSE(is_timeout_marker(QCborValue(nullptr)));
}

TEST(InstructionValues, TruthOfAnswers)
{
    // The list [0] belongs to the true group below, since a list is judged by its length and not
    // by its items.
    for (const QCborValue &v : {QCborValue(false), QCborValue(0), QCborValue(0.0), QCborValue(nullptr), QCborValue(),
                                QCborValue(QCborArray{}), QCborValue("")})
        EXPECT_FALSE(is_true_valued(v)) << describe(v);
    for (const QCborValue &v : {QCborValue(true), QCborValue(1), QCborValue(QCborArray{0}), QCborValue("x"),
                                channel_reference({"n", "t"})})
        EXPECT_TRUE(is_true_valued(v)) << describe(v);
}

} // namespace
