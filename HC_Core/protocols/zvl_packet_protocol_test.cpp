/*
 * Drives the three protocol classes over an in-memory transport: bytes handed to
 * transport.receive() play the peer, and transport.sent holds what the protocol wrote. The first
 * part checks which callbacks a decoded frame reaches and what happens when they throw, remove
 * themselves or destroy the protocol. The second part compares written frames byte for byte with
 * frames built by the same encoder. The last part adds FakeDevice, which answers REQUEST frames
 * from the event loop, so that request(), set() and set2() run their whole round trip, including
 * timeouts and late answers.
 */
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/packetid.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "loopback_transport.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using zvl_packet_functions::encode_zvl_packet;
using zvl_packet_functions::parse_zvl_packet;

namespace {

constexpr int REQUEST = int(PacketID::REQUEST);
constexpr int MODE = int(PacketID::MODE);                     // integer packet
constexpr int VELOCITY = int(PacketID::VELOCITY);             // float packet, id 2
constexpr int VELOCITY_LIMIT = int(PacketID::VELOCITY_LIMIT); // float packet, two values

// QByteArray::fromHex() skips characters that are not hex digits, so a mistyped digit shortens the
// payload instead of failing.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Copies each float as it lies in the host's memory, which gives low byte first on a little-endian
// host: 0.5f becomes 00 00 00 3f.
QByteArray floats_le(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values)
        out.append(reinterpret_cast<const char *>(&v), 4);
    return out;
}

// With option left empty the frame carries no option byte, which the receiving side can tell apart
// from an option that was sent.
QByteArray frame(int device, int packet, const QByteArray &payload, std::optional<PacketOption> option = std::nullopt)
{
    return encode_zvl_packet(device, packet, payload, option);
}

// The frames of a write, decoded.
std::vector<zvl_packet_functions::ZvlPacket> frames_of(const QByteArray &bytes)
{
    std::vector<zvl_packet_functions::ZvlPacket> out;
    // The splitter returns frames without their end byte, the form parse_zvl_packet() takes. An
    // unfinished tail would land in the remainder, which is ignored here.
    for (const QByteArray &f : zvl_protocol::packet_splitter(bytes).frames)
        out.push_back(parse_zvl_packet(f));
    return out;
}

// Common fixture. The codec library is chosen once per suite, before a test body encodes its first
// frame, and the Qt application exists before timers or coroutines need an event loop.
class ProtocolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    void SetUp() override { qt_test_app(); }

    // A fixture member, so it outlives the protocols created in the test bodies: their destructor
    // still unregisters its bytes callback here.
    LoopbackEnd transport;
    // Listens on the logger name that the protocol writes to, so tests can check the exact
    // warnings and errors.
    LogCapture log{getLogger("HC_Core.protocols.zvl_protocol")};
};

// ---- dispatch

enum class Kind { Bytes, Packet, Option };

std::unique_ptr<ZVLProtocol> make_protocol(Kind kind, ConnectionBase *c)
{
    switch (kind) {
    case Kind::Bytes:
        return std::make_unique<ZVLProtocol>(c);
    case Kind::Packet:
        return std::make_unique<ZVLPacketProtocol>(c);
    case Kind::Option:
        return std::make_unique<ZVLPacketOptionProtocol>(c);
    }
    // Reached only for a value outside the enum; the three cases above return.
    return nullptr;
}

// One incoming frame, given by device and packet, with the labels of the callbacks it must reach.
struct DispatchCase {
    const char *name;
    Kind kind;
    int device;
    int packet;
    std::vector<std::string> calls; // keys called, in order
};

// The fixture already is a gtest Test, so the parameter comes in through WithParamInterface
// instead of a second Test base.
class Dispatch : public ProtocolTest, public ::testing::WithParamInterface<DispatchCase> {};

// Registers the same eight keys for every case, sends one frame and compares the labels in call
// order. The keys (3,5) and (4,4095) belong to no expected list, so a match that is too wide shows
// up as an extra label.
TEST_P(Dispatch, ReachesEachMatchingKeyOnceInOrder)
{
    const DispatchCase &c = GetParam();
    auto protocol = make_protocol(c.kind, &transport);
    std::vector<std::string> calls;
    for (const auto &key : std::vector<std::pair<int, int>>{
             {3, 2}, {255, 2}, {3, 4095}, {255, 4095}, {4, 2}, {3, 5}, {7, 2}, {4, 4095}}) {
        const std::string label = std::to_string(key.first) + "," + std::to_string(key.second);
        // The label is captured by value because it ends with the loop pass, while calls lives
        // until the end of the test.
        protocol->add_frame_callback(key.first, key.second, [&calls, label](const ReceivedFrame &) {
            calls.push_back(label);
        });
    }
    // Four payload bytes, since packet 2 holds floats and a length that is not a multiple of 4
    // would be skipped before it reached a callback.
    transport.receive(frame(c.device, c.packet, floats_le({1.5f})));
    EXPECT_EQ(calls, c.calls);
}

// 255 stands for any device and 4095 for any packet. A frame from device 255 with packet 2 finds
// (255,2) both as its own key and as the wildcard, yet the label is expected once. The bytes
// protocol treats 4095 as an ordinary id, so (3,4095) stays silent there.
INSTANTIATE_TEST_SUITE_P(
    Keys, Dispatch,
    ::testing::Values(
        DispatchCase{"typed_device_then_wildcards", Kind::Packet, 3, 2, {"3,2", "255,2", "3,4095", "255,4095"}},
        DispatchCase{"typed_other_packet", Kind::Packet, 3, 9, {"3,4095", "255,4095"}},
        DispatchCase{"typed_from_255_once_each", Kind::Packet, 255, 2, {"255,2", "255,4095"}},
        DispatchCase{"typed_unknown_device", Kind::Packet, 9, 2, {"255,2", "255,4095"}},
        DispatchCase{"bytes_has_no_packet_wildcard", Kind::Bytes, 3, 2, {"3,2", "255,2"}},
        DispatchCase{"bytes_from_255_once", Kind::Bytes, 255, 2, {"255,2"}},
        DispatchCase{"option_like_typed", Kind::Option, 3, 2, {"3,2", "255,2", "3,4095", "255,4095"}},
        // The boards' side: a frame sent to every device reaches every board's key for that packet.
        DispatchCase{"option_from_255_reaches_every_device_once", Kind::Option, 255, 2,
                     {"255,2", "3,2", "4,2", "7,2", "255,4095"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A frame is delivered when its end byte arrives, however the transport cuts the stream.
TEST_F(ProtocolTest, FramesSplitOverChunksDispatchOnceEach)
{
    ZVLPacketProtocol protocol(&transport);
    std::vector<PacketValue> got;
    protocol.add_packet_callback(255, 4095, [&](int, int, const PacketValue &v) { got.push_back(v); });
    const QByteArray both = frame(3, MODE, hex("02")) + frame(3, VELOCITY, floats_le({0.5f}));
    // The first cut falls inside the first frame and the second cut two bytes into the second
    // frame, so the middle chunk both completes one frame and begins another.
    const qsizetype a = 3, b = frame(3, MODE, hex("02")).size() + 2;
    transport.receive(both.left(a));
    transport.receive(both.mid(a, b - a));
    EXPECT_EQ(got.size(), 1u); // first frame done, second still partial
    transport.receive(both.mid(b));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], PacketValue::ints({2}));
    EXPECT_EQ(got[1], PacketValue::floats({0.5f}));
}

// Float packets arrive as floats and the others as integers. The option decides how a REQUEST is
// read: as two-byte ids with TWO_BYTE_ID_OPTION, else one id per byte. Five frames go in and four
// values come out, as the bad length is logged and dropped.
TEST_F(ProtocolTest, PayloadsKeepTheirKind)
{
    ZVLPacketProtocol protocol(&transport);
    std::vector<PacketValue> got;
    protocol.add_packet_callback(255, 4095, [&](int, int, const PacketValue &v) { got.push_back(v); });
    transport.receive(frame(1, VELOCITY_LIMIT, floats_le({1.0f, -1.0f})));
    transport.receive(frame(1, MODE, hex("0302")));
    transport.receive(frame(1, REQUEST, hex("2c010801"), TWO_BYTE_ID_OPTION)); // two-byte ids
    transport.receive(frame(1, REQUEST, hex("0302")));
    transport.receive(frame(1, VELOCITY, hex("000000000000"))); // 6 bytes: skipped
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], PacketValue::floats({1.0f, -1.0f}));
    EXPECT_EQ(got[1], PacketValue::ints({3, 2}));
    // Ids are read low byte first: 2c 01 is 0x012c = 300 and 08 01 is 0x0108 = 264.
    EXPECT_EQ(got[2], PacketValue::ints({300, 264}));
    EXPECT_EQ(got[3], PacketValue::ints({3, 2}));
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0],
              "ZVLPacketProtocol on : Incoming float packet: (1, 2, 00 00 00 00 00 00): length is not a multiple of 4");
}

// A peer streaming bad frames gets a few warnings a second, each naming the link, and the next
// one let through says how many were held back.
TEST_F(ProtocolTest, WarningsAboutAPeersBadFramesAreHeldBackWithACount)
{
    ZVLPacketProtocol protocol(&transport);
    // Needed although it does nothing: without a registered callback the protocol skips frames
    // undecoded, and no warning would appear.
    protocol.add_packet_callback(255, 4095, [](int, int, const PacketValue &) {});
    // Damages the last byte before the frame end. Flipping its lowest bit would turn 0x01 into
    // 0x00, which would end the frame early, so that one value becomes 0x02 instead.
    QByteArray bad = frame(1, MODE, hex("03"));
    bad[bad.size() - 2] = char(bad[bad.size() - 2] == '\x01' ? 0x02 : bad[bad.size() - 2] ^ 0x01); // no longer decodes
    QByteArray stream;
    for (int i = 0; i < 1000; ++i)
        stream += bad;
    transport.receive(stream);
    transport.receive(QByteArray(100'000, '\x55')); // no frame end at all
    const std::vector<std::string> warnings = log.warnings();
    // Frames that fail to decode and bytes without a frame end share one gate. The bad frames come
    // first and use up the burst, so the 100,000 stray bytes add no line of their own.
    ASSERT_EQ(warnings.size(), size_t(WarningGate::BURST));
    for (const std::string &w : warnings)
        EXPECT_EQ(w.rfind("ZVLPacketProtocol on : parse_zvl_packet(): ", 0), 0u) << w;
}

// Two protocols listen on one transport and both see each frame. The bytes callback overwrites
// payload, so after two frames it holds the second one, 03.
TEST_F(ProtocolTest, BytesProtocolGivesPayloadsAndOptionProtocolGivesOptions)
{
    ZVLProtocol bytes(&transport);
    QByteArray payload;
    bytes.add_packet_callback(2, MODE, [&](int, int, const QByteArray &p) { payload = p; });
    ZVLPacketOptionProtocol boards(&transport);
    std::vector<PacketOption> options;
    boards.add_packet_callback(2, MODE, [&](int, int, const PacketValue &, PacketOption o) { options.push_back(o); });
    transport.receive(frame(2, MODE, hex("0102")));
    transport.receive(frame(2, MODE, hex("03"), PacketOption::IS_DEMAND));
    EXPECT_EQ(payload, hex("03"));
    // A frame without option byte counts as FWD_ALLOW | IS_DEMAND.
    EXPECT_EQ(options, (std::vector<PacketOption>{DEFAULT_RECEIVED_OPTION, PacketOption::IS_DEMAND}));
}

// The boards' side reads a REQUEST of two-byte ids as its bytes, unlike the station's side above.
TEST_F(ProtocolTest, OptionProtocolTakesATwoByteIdRequestByteByByte)
{
    ZVLPacketOptionProtocol boards(&transport);
    std::vector<PacketValue> got;
    boards.add_packet_callback(1, REQUEST, [&](int, int, const PacketValue &v, PacketOption) { got.push_back(v); });
    transport.receive(frame(1, REQUEST, hex("2c010801"), TWO_BYTE_ID_OPTION));
    EXPECT_EQ(got, std::vector<PacketValue>{PacketValue::ints({0x2c, 0x01, 0x08, 0x01})});
}

// The throwing callback is registered first, so the count of 2 shows that neither the next
// callback of the same key nor the wildcard key was skipped.
TEST_F(ProtocolTest, CallbackExceptionsAreLoggedAndDispatchGoesOn)
{
    ZVLPacketProtocol protocol(&transport);
    int later = 0;
    protocol.add_packet_callback(3, MODE, [](int, int, const PacketValue &) { throw std::runtime_error("boom"); });
    protocol.add_packet_callback(3, MODE, [&](int, int, const PacketValue &) { ++later; });
    protocol.add_packet_callback(255, 4095, [&](int, int, const PacketValue &) { ++later; });
    transport.receive(frame(3, MODE, hex("01")));
    EXPECT_EQ(later, 2);
    EXPECT_EQ(log.at(spdlog::level::err), std::vector<std::string>{"CALLBACK ERROR  boom"});
}

TEST_F(ProtocolTest, CallbacksMayRemoveThemselvesAndTheLastRemovalDropsTheKey)
{
    ZVLPacketProtocol protocol(&transport);
    int calls = 0;
    // The token is known only after add_packet_callback() returns, but the callback has to hold it
    // already. The shared pointer is captured while still blank and filled in afterwards.
    auto token = std::make_shared<hc::CallbackToken>();
    *token = protocol.add_packet_callback(3, MODE, [&, token](int, int, const PacketValue &) {
        ++calls;
        protocol.remove_packet_callback(3, MODE, *token);
    });
    // Both frames are in one chunk, so the second is handled right after the removal and must find
    // no key.
    transport.receive(frame(3, MODE, hex("01")) + frame(3, MODE, hex("01")));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(protocol.callback_count(3, MODE), 0u);
    EXPECT_FALSE(protocol.has_packet_callbacks());
    EXPECT_FALSE(protocol.remove_packet_callback(3, MODE, *token)); // absent: a debug line only
    EXPECT_TRUE(log.warnings().empty());
}

// The callback runs deep inside the protocol's own receive path. After reset() that path has to
// unwind without touching members, and the second frame of the chunk must not be delivered.
TEST_F(ProtocolTest, ACallbackMayDestroyTheProtocol)
{
    auto protocol = std::make_unique<ZVLPacketProtocol>(&transport);
    int calls = 0;
    protocol->add_packet_callback(3, MODE, [&](int, int, const PacketValue &) {
        ++calls;
        protocol.reset();
    });
    transport.receive(frame(3, MODE, hex("01")) + frame(3, MODE, hex("01")));
    EXPECT_EQ(calls, 1);
    transport.receive(frame(3, MODE, hex("01"))); // the transport no longer calls it
    EXPECT_EQ(calls, 1);
}

TEST_F(ProtocolTest, MovingToAnotherTransportMovesTheBytesCallback)
{
    // Declared before the protocol so that it is destroyed after it, as the protocol unregisters
    // from its current connection when it ends.
    LoopbackEnd other;
    ZVLPacketProtocol protocol(&transport);
    int calls = 0;
    protocol.add_packet_callback(255, 4095, [&](int, int, const PacketValue &) { ++calls; });
    // Setting the same connection again warns and changes nothing; the callback is not registered
    // twice.
    protocol.set_connection(&transport);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"ZVLPacketProtocol on  is already set to this connection."});
    protocol.set_connection(&other);
    // The same frame goes to both transports. One call in total proves that the old one was let go
    // and the new one taken up.
    transport.receive(frame(3, MODE, hex("01")));
    other.receive(frame(3, MODE, hex("01")));
    EXPECT_EQ(calls, 1);
    protocol.send_packet(3, MODE, PacketValue::ints({1}));
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_EQ(other.sent.size(), 1u);
    protocol.set_connection(nullptr);
    protocol.send_packet(3, MODE, PacketValue::ints({1})); // nowhere to go: dropped
    EXPECT_EQ(other.sent.size(), 1u);
}

// ---- sending

// A frame expected on the wire (built in the test body: the codec library is set up there).
struct Expected {
    int packet;
    QByteArray payload;
    // Empty means that the frame is expected without an option byte.
    std::optional<PacketOption> option;
};

struct SendCase {
    const char *name;
    int packet;
    PacketValue value;
    std::vector<Expected> frames;
};

// Sends one value to device 1 and compares all written frames, so an extra or missing frame fails
// as well as a wrong byte.
class Sending : public ProtocolTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sending, FramesTheValueByItsKind)
{
    ZVLPacketProtocol protocol(&transport);
    protocol.send_packet(1, GetParam().packet, GetParam().value);
    std::vector<QByteArray> expected;
    for (const Expected &e : GetParam().frames)
        expected.push_back(frame(1, e.packet, e.payload, e.option));
    EXPECT_EQ(transport.sent, expected);
}

// A single integer goes out as four bytes, low byte first, so -2 is fe ff ff ff, while a list
// takes one byte per value. Integers for a float packet are converted. A REQUEST list is split by
// id size: 3 fits a one-byte frame, 300 = 0x012c goes as 2c 01 in a second frame with the two-byte
// option.
INSTANTIATE_TEST_SUITE_P(
    Values, Sending,
    ::testing::Values(
        SendCase{"single_int_is_four_bytes", MODE, PacketValue::integer(3), {{MODE, hex("03000000")}}},
        SendCase{"negative_single_int", MODE, PacketValue::integer(-2), {{MODE, hex("feffffff")}}},
        SendCase{"int_list_is_one_byte_each", MODE, PacketValue::ints({3}), {{MODE, hex("03")}}},
        SendCase{"float_packet_list", VELOCITY_LIMIT, PacketValue::floats({1.0f, -1.0f}),
                 {{VELOCITY_LIMIT, floats_le({1.0f, -1.0f})}}},
        SendCase{"int_list_to_float_packet", VELOCITY_LIMIT, PacketValue::ints({1, 2}),
                 {{VELOCITY_LIMIT, floats_le({1.0f, 2.0f})}}},
        SendCase{"single_float", VELOCITY, PacketValue::real(0.5f), {{VELOCITY, floats_le({0.5f})}}},
        SendCase{"bytes_as_they_are", VELOCITY, PacketValue::bytes({1, 2, 3}), {{VELOCITY, hex("010203")}}},
        SendCase{"request_one_and_two_byte_ids", REQUEST, PacketValue::ints({3, 300}),
                 {{REQUEST, hex("03")}, {REQUEST, hex("2c01"), TWO_BYTE_ID_OPTION}}},
        SendCase{"request_single_id", REQUEST, PacketValue::integer(104), {{REQUEST, hex("68")}}}),
    [](const auto &info) { return std::string(info.param.name); });

// List values must fit 0 to 255, a NaN has no integer form, and 5000 lies above the highest packet
// id, 2047. The id 3 beside it would be valid, but the list is checked as a whole before the first
// write.
TEST_F(ProtocolTest, ValuesThatCannotBeSentAreRefusedBeforeAnythingIsWritten)
{
    ZVLPacketProtocol protocol(&transport);
    EXPECT_THROW(protocol.send_packet(1, MODE, PacketValue::ints({1, 256})), PacketValueError);
    EXPECT_THROW(protocol.send_packet(1, MODE, PacketValue::ints({-1})), PacketValueError);
    EXPECT_THROW(protocol.send_packet(1, MODE, PacketValue::real(std::nanf(""))), PacketValueError);
    EXPECT_THROW(protocol.send_packet(1, REQUEST, PacketValue::ints({3, 5000})), PacketValueError);
    EXPECT_TRUE(transport.sent.empty());

    // A finite float for an integer packet is not refused: 2.7 is cut to 2 and an error is logged.
    // The text shows the float widened to double, hence 2.700000047683716.
    protocol.send_packet(1, MODE, PacketValue::floats({2.7f}));
    EXPECT_EQ(transport.sent, std::vector<QByteArray>{frame(1, MODE, hex("02"))});
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"ERROR: Expected an integer list got [2.700000047683716]. Converting to integers"});
}

TEST_F(ProtocolTest, LongRequestListsAreSplitToFitAFrame)
{
    ZVLPacketProtocol protocol(&transport);
    std::vector<int> ids;
    for (int i = 1; i <= 60; ++i)
        ids.push_back(i);
    for (int i = 256; i < 256 + 30; ++i)
        ids.push_back(i);
    // The 60 ids up to 255 fill frames of 58 and 2 bytes. The 30 larger ids take two bytes each,
    // so 28 of them make 56 bytes and the last two make 4.
    protocol.send_request_packets(4, REQUEST, ids);
    ASSERT_EQ(transport.sent.size(), 4u);
    const std::vector<qsizetype> sizes{58, 2, 56, 4};
    for (size_t i = 0; i < 4; ++i) {
        // The written frame still has its end byte, which must come off before parsing.
        const auto p = parse_zvl_packet(transport.sent[i].chopped(1));
        EXPECT_EQ(p.device_id, 4);
        EXPECT_EQ(p.packet_id, REQUEST);
        EXPECT_EQ(p.payload.size(), sizes[i]) << i;
    }
}

// Without an option from the caller the byte is still sent, as NONE. Choosing ZVSS changes the
// float's byte order, 0.5 becoming 3f 00 00 00, but not the framing, because packets with an
// option are encoded as ZVL frames.
TEST_F(ProtocolTest, OptionProtocolAlwaysSendsTheOptionByte)
{
    ZVLPacketOptionProtocol boards(&transport);
    boards.send_packet(3, VELOCITY, PacketValue::real(0.5f));
    boards.send_packet(3, MODE, PacketValue::ints({2}), PacketOption::IS_DEMAND);
    boards.send_packet(3, REQUEST, PacketValue::ints({3})); // no request special case
    boards.set_protocol_type(CommsProtocol::ZVSS);
    boards.send_packet(3, VELOCITY, PacketValue::real(0.5f)); // big-endian float, still a ZVL frame
    EXPECT_EQ(transport.sent, (std::vector<QByteArray>{
                                    frame(3, VELOCITY, floats_le({0.5f}), PacketOption::NONE),
                                    frame(3, MODE, hex("02"), PacketOption::IS_DEMAND),
                                    frame(3, REQUEST, hex("03"), PacketOption::NONE),
                                    frame(3, VELOCITY, hex("3f000000"), PacketOption::NONE),
                                }));
}

// ---- requests and read-back

// A device on the fake transport: answers REQUESTs from a table of values, after a turn of the
// event loop as a real link would.
struct FakeDevice {
    // Hooks into the transport's write path and keeps a pointer to itself there, so the device has
    // to stay alive while the protocol writes.
    FakeDevice(LoopbackEnd &t, int device_id) : transport(t), id(device_id)
    {
        // Every write passes (to no peer) after the device has seen it.
        transport.pass = [this](const QByteArray &bytes) {
            for (const auto &p : frames_of(bytes)) {
                if (p.device_id != id)
                    continue;
                if (p.packet_id != REQUEST) {
                    // Anything but a REQUEST counts as a write to the device and is kept for the
                    // test to inspect.
                    written.push_back({p.packet_id, p.payload});
                    continue;
                }
                for (char c : p.payload) {
                    // One byte per id, so the device understands one-byte requests only. The cast
                    // keeps ids above 127 from turning negative where char is signed.
                    const int asked = uint8_t(c);
                    ++requests;
                    // An id without an entry stays unanswered, which is how tests provoke a
                    // timeout. The request has been counted by then.
                    if (!answers.count(asked))
                        continue;
                    const QByteArray reply = frame(id, asked, answers[asked]);
                    // The reply is built now and captured by value, so changing answers later does
                    // not alter a reply already on its way.
                    QTimer::singleShot(delay, [t = &transport, reply] { t->receive(reply); });
                }
            }
            return true;
        };
    }
    LoopbackEnd &transport;
    int id;
    std::map<int, QByteArray> answers;
    std::vector<std::pair<int, QByteArray>> written;
    int requests = 0;
    // Even a delay of 0 goes through the event loop, so no reply arrives inside the write itself.
    std::chrono::milliseconds delay{0};
};

TEST_F(ProtocolTest, RequestGivesTheAnswerAndLeavesNoCallback)
{
    ZVLPacketProtocol protocol(&transport);
    FakeDevice device(transport, 5);
    device.answers[VELOCITY_LIMIT] = floats_le({1.0f, -1.0f});
    const PacketValue got = QCoro::waitFor(protocol.request(5, VELOCITY_LIMIT));
    EXPECT_EQ(got, PacketValue::floats({1.0f, -1.0f}));
    // VELOCITY_LIMIT is packet 17, hence the single payload byte 11 in hex.
    EXPECT_EQ(transport.sent, std::vector<QByteArray>{frame(5, REQUEST, hex("11"))});
    EXPECT_FALSE(protocol.has_packet_callbacks());
}

// request() and wait_for_packet() throw on timeout, while half_duplex_wait_for_packet() returns an
// empty optional. The message gives the time in seconds, so 10ms reads 0.01. Each way out must
// also remove the temporary callback.
TEST_F(ProtocolTest, TimedOutRequestRaisesAndLeavesNoCallback)
{
    ZVLPacketProtocol protocol(&transport);
    EXPECT_EQ(wait_outcome(protocol.request(5, MODE, 20ms)).error_as<ProtocolTimeoutError>(),
              "Did not receive response from packet (5, 1)");
    EXPECT_FALSE(protocol.has_packet_callbacks());
    EXPECT_EQ(wait_outcome(protocol.wait_for_packet(5, MODE, 10ms)).error_as<ProtocolTimeoutError>(),
              "Did not receive data from (5, 1) within 0.01");
    EXPECT_EQ(QCoro::waitFor(protocol.half_duplex_wait_for_packet(5, MODE, 10ms)), std::nullopt);
    EXPECT_FALSE(protocol.has_packet_callbacks());
}

// The first request gives up after 20ms and its answer 07 comes at about 60ms, inside the 80ms
// pause, when no callback is registered for it. The second request must therefore see 09.
TEST_F(ProtocolTest, ALateAnswerDoesNotAnswerTheNextRequest)
{
    ZVLPacketProtocol protocol(&transport);
    FakeDevice device(transport, 5);
    device.answers[MODE] = hex("07");
    device.delay = 60ms; // slower than the first request waits
    EXPECT_TRUE(wait_outcome(protocol.request(5, MODE, 20ms)).error_as<ProtocolTimeoutError>());
    run_for(80ms); // the late answer arrives while nobody waits
    device.answers[MODE] = hex("09");
    device.delay = 0ms;
    EXPECT_EQ(QCoro::waitFor(protocol.request(5, MODE, 500ms)), PacketValue::ints({9}));
}

// One value to write, the device's reply when it is read back, and the verdicts of set() and
// set2() on that reply.
struct SetCase {
    const char *name;
    int packet;
    PacketValue value;
    QByteArray reply;
    bool set_ok;             // set() gives true, else it throws SetResponseError
    bool set2_ok;
    PacketValue set2_reply;
    bool warns;              // a short reply is logged
};

class ReadBack : public ProtocolTest, public ::testing::WithParamInterface<SetCase> {};

// Runs set() and then set2() against the same device, so a short reply is logged twice and two
// writes are recorded. On a mismatch set() throws, while set2() returns false together with the
// reply.
TEST_P(ReadBack, ComparesWhatWasWrittenWithTheReply)
{
    const SetCase &c = GetParam();
    ZVLPacketProtocol protocol(&transport);
    FakeDevice device(transport, 2);
    device.answers[c.packet] = c.reply;
    if (c.set_ok) {
        EXPECT_TRUE(QCoro::waitFor(protocol.set(2, c.packet, c.value)));
    } else {
        EXPECT_TRUE(wait_outcome(protocol.set(2, c.packet, c.value)).error_as<SetResponseError>());
    }
    const auto [ok, reply] = QCoro::waitFor(protocol.set2(2, c.packet, c.value));
    EXPECT_EQ(ok, c.set2_ok);
    EXPECT_EQ(reply, c.set2_reply);
    EXPECT_EQ(log.warnings().size(), c.warns ? 2u : 0u);
    // The value went out as a list: one byte or one float per value.
    ASSERT_EQ(device.written.size(), 2u);
    EXPECT_EQ(device.written[0].first, c.packet);
}

// Floats are compared exactly, so 0.1 and 0.1000001 differ. Extra floats are ignored in the
// comparison but stay in the reply, whereas an integer reply is cut to the number of values sent:
// 01 03 07 after two values gives {1, 3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    ::testing::Values(
        SetCase{"float_extra_values_ignored", VELOCITY_LIMIT, PacketValue::floats({1.0f, -1.0f}),
                floats_le({1.0f, -1.0f, 5.0f}), true, true, PacketValue::floats({1.0f, -1.0f, 5.0f}), false},
        SetCase{"float_short_reply", VELOCITY_LIMIT, PacketValue::floats({1.0f, -1.0f}), floats_le({1.0f}), false,
                false, PacketValue::floats({1.0f}), true},
        SetCase{"float_bit_mismatch", VELOCITY_LIMIT, PacketValue::floats({0.1f}), floats_le({0.1000001f}), false,
                false, PacketValue::floats({0.1000001f}), false},
        SetCase{"single_float", VELOCITY, PacketValue::real(0.5f), floats_le({0.5f}), true, true,
                PacketValue::floats({0.5f}), false},
        SetCase{"int_match", MODE, PacketValue::integer(2), hex("02"), true, true, PacketValue::ints({2}), false},
        SetCase{"int_mismatch_gives_the_sent_count", MODE, PacketValue::ints({1, 2}), hex("010307"), false, false,
                PacketValue::ints({1, 3}), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, SetMessagesShowBothLists)
{
    ZVLPacketProtocol protocol(&transport);
    FakeDevice device(transport, 2);
    device.answers[VELOCITY_LIMIT] = floats_le({1.0f});
    EXPECT_EQ(wait_outcome(protocol.set(2, VELOCITY_LIMIT, PacketValue::floats({1.0f, -1.0f}))).error_as<SetResponseError>(),
              "set() Response: [1.0] does not match [1.0, -1.0]");
    // The device has no answer for MODE, so reading back fails with a timeout and not with a
    // mismatch.
    EXPECT_TRUE(wait_outcome(protocol.set(2, MODE, PacketValue::integer(1), 10ms)).error_as<ProtocolTimeoutError>());
}

TEST_F(ProtocolTest, DestroyingTheProtocolEndsItsWaitsAtOnce)
{
    auto protocol = std::make_unique<ZVLPacketProtocol>(&transport);
    // Destroys the protocol while the 10s wait is pending. The wait has to end through
    // cancellation, as a timeout error, and the 2s limit leaves room for a slow machine yet stays
    // far below 10s.
    QTimer::singleShot(5ms, [&] { protocol.reset(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_outcome(protocol->wait_for_packet(1, MODE, 10s)).error_as<ProtocolTimeoutError>());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace
