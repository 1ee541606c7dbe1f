/*
 * Pins down the bytes, warnings and queue order that encode_packet, parsepacket, packet_splitter
 * and send_packet produce. Encoding is checked by two tables: one compares frames with the
 * library's own frame for a hand-written payload, the other expects an empty result and one
 * warning. The parsing tests hand over frames without their closing zero. These tests run on the
 * Twin fixture, which fixes the packets that carry floats and captures the log; the SendQueue
 * tests need neither and work on local queues.
 */
#include "HC_Core/commconnection_methods.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace commconnection_methods;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

constexpr int VELOCITY = to_int(PacketID::VELOCITY), POSITION = to_int(PacketID::POSITION), MODE = to_int(PacketID::MODE),
              REQUEST = to_int(PacketID::REQUEST), DEVICE_ID = to_int(PacketID::DEVICE_ID);

// The set of float packets is global, so it is narrowed to two packets for a test and put back
// after it. MODE stays outside the set and stands for the integer packets.
class Twin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    void SetUp() override { CommMethodGlobals::FLOAT_PACKETS = {VELOCITY, POSITION}; }
    void TearDown() override { CommMethodGlobals::FLOAT_PACKETS = saved_; }
    LogCapture log{getLogger("HC_Core.commconnection_methods")};

private:
    // Filled when the fixture is constructed, before SetUp overwrites the global, so it holds the
    // set as the test found it.
    std::set<int> saved_ = CommMethodGlobals::FLOAT_PACKETS;
};

struct ValueCase {
    const char *name;
    int packet_id;
    PacketValue value;
    QByteArray payload;
};

class Values : public Twin, public ::testing::WithParamInterface<ValueCase> {};

// The value's kind decides its bytes; the frame is the library's, byte for byte.
TEST_P(Values, BecomeThePayloadOfALibraryFrame)
{
    const ValueCase &c = GetParam();
    const QByteArray frame = encode_packet(5, c.packet_id, c.value);
    EXPECT_EQ(frame.toHex(' '), zvl_packet_functions::encode_zvl_packet(5, c.packet_id, c.payload).toHex(' '));
    EXPECT_TRUE(log.empty());
}

// Numbers go out little-endian: -2 is fffffffe and becomes fe ff ff ff, 1.0f is 3f800000 and
// becomes 00 00 80 3f. An int list gives one byte per value for MODE but a four-byte float per
// value for VELOCITY. 58 bytes is the longest payload accepted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Values,
    ::testing::Values(ValueCase{"single_int_is_4_signed_bytes", MODE, PacketValue::integer(-2), hex("feffffff")},
                      ValueCase{"single_float", POSITION, PacketValue::real(1.0f), hex("0000803f")},
                      ValueCase{"int_list_on_int_packet_is_bytes", MODE, PacketValue::ints({3, 255}), hex("03ff")},
                      ValueCase{"int_list_on_float_packet_is_floats", VELOCITY, PacketValue::ints({1, 2}),
                                hex("0000803f00000040")},
                      ValueCase{"float_list", VELOCITY, PacketValue::floats({0.5f}), hex("0000003f")},
                      ValueCase{"bytes_as_they_are", POSITION, PacketValue::bytes({0, 1, 2}), hex("000102")},
                      ValueCase{"empty_int_list_on_int_packet", MODE, PacketValue::ints({}), ""},
                      ValueCase{"58_bytes", MODE, PacketValue::bytes(PacketValue::Bytes(58, 9)), QByteArray(58, 9)}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    int device_id, packet_id;
    PacketValue value;
    const char *warning_start;
};

class Refused : public Twin, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, GiveEmptyBytesAndAWarning)
{
    const RefusedCase &c = GetParam();
    EXPECT_TRUE(encode_packet(c.device_id, c.packet_id, c.value).isEmpty());
    const auto w = log.warnings();
    ASSERT_EQ(w.size(), 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means the warning
    // has this prefix.
    EXPECT_EQ(w[0].rfind(c.warning_start, 0), 0u) << w[0];
}

// Several cases sit just past a limit: device 256 and value 256 exceed a byte, 59 bytes exceed 58,
// and 15 floats make 15 * 4 = 60 bytes. An empty list is refused for a float packet, although for
// an integer packet it is a valid empty payload.
INSTANTIATE_TEST_SUITE_P(
    Values, Refused,
    ::testing::Values(
        // 304 in one id byte would be 48 (MOTOR_PARAMETERS): a wrong packet to a motor board.
        RefusedCase{"id_304", 1, 304, PacketValue::bytes({1}), "encode_packet(): packet id 304 needs a two-byte id"},
        RefusedCase{"id_negative", 1, -1, PacketValue::bytes({1}), "encode_packet(): packet id -1"},
        RefusedCase{"device_256", 256, 1, PacketValue::bytes({1}), "encode_packet(): device id 256"},
        RefusedCase{"payload_59", 1, 1, PacketValue::bytes(PacketValue::Bytes(59, 1)),
                    "encode_packet(): payload of packet 1 is 59 bytes, more than a frame holds (58)"},
        RefusedCase{"float_list_too_long", 1, VELOCITY, PacketValue::floats(PacketValue::FloatList(15, 1.0f)),
                    "encode_packet(): payload of packet 2 is 60 bytes"},
        RefusedCase{"int_does_not_fit_a_byte", 1, MODE, PacketValue::ints({1, 256}), "encode_packet(): packet 1 carries one byte per value; 256"},
        RefusedCase{"negative_int_in_list", 1, MODE, PacketValue::ints({-1}), "encode_packet(): packet 1 carries one byte per value; -1"},
        RefusedCase{"floats_for_int_packet", 1, MODE, PacketValue::floats({1.5f}), "encode_packet(): covert_to_bytes: packet 1 carries integers"},
        RefusedCase{"no_value", 1, MODE, PacketValue(),
                    "encode_packet(): covert_to_bytes: only accepts float, int, List[float], bytearray, or bytes"},
        RefusedCase{"empty_list_for_float_packet", 1, VELOCITY, PacketValue::floats({}),
                    "encode_packet(): covert_to_bytes: cannot convert an empty list to bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Twin, ParsesOptionlessFramesWithFloatsForFloatPackets)
{
    float f;
    std::memcpy(&f, "1234", 4);
    // The leading 09 is the COBS code: eight bytes without a zero follow. They start with the four
    // payload bytes, then packet id 02 and device id 01.
    EXPECT_EQ(parsepacket(hex("093132333402010802")), (TwinPacket{1, VELOCITY, PacketValue::floats({f})}));
    const QByteArray mode = zvl_packet_functions::encode_zvl_packet(1, MODE, "1234");
    EXPECT_EQ(parsepacket(mode.chopped(1)), (TwinPacket{1, MODE, PacketValue::bytes({'1', '2', '3', '4'})}));
    // Only whole 4-byte groups become floats.
    const QByteArray six = encode_packet(4, POSITION, PacketValue::bytes({0, 0, 0x80, 0x3f, 7, 7}));
    // Six bytes hold one whole group, 00 00 80 3f for 1.0f; the two trailing 7s are dropped
    // without a warning.
    EXPECT_EQ(parsepacket(six.chopped(1)), (TwinPacket{4, POSITION, PacketValue::floats({1.0f})}));
    EXPECT_TRUE(log.empty());
}

TEST_F(Twin, RefusesFramesWithAnOptionByteAndCountsThem)
{
    // The error counter is global and may already have been raised, so the check is on the step
    // from its value here.
    const int before = CommMethodGlobals::PARSE_PACKET_ERRORS;
    const QByteArray with_option = zvl_packet_functions::encode_zvl_packet(1, 2, "1234", PacketOption::FWD_ALLOW);
    EXPECT_EQ(parsepacket(with_option.chopped(1)), TwinPacket{});
    EXPECT_EQ(CommMethodGlobals::PARSE_PACKET_ERRORS, before + 1);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_NE(log.warnings()[0].find("error count: " + std::to_string(before + 1)), std::string::npos);
    EXPECT_NE(log.warnings()[0].find("PARSEPACKET() incorrect Length, length is: 137"), std::string::npos);
}

TEST_F(Twin, BadFramesGiveTheEmptyResult)
{
    // The frame of the parsing test with its last byte changed from 02 to 03, which breaks the
    // checksum.
    EXPECT_EQ(parsepacket(hex("093132333402010803")), TwinPacket{});
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0].rfind("parsepacket(): CRC Error 31 32 33 34 02 01 08 03", 0), 0u) << log.warnings()[0];
    // Too short, or not COBS: quietly empty.
    EXPECT_EQ(parsepacket(hex("010101")), TwinPacket{});
    // The code 09 promises eight bytes but only six follow.
    EXPECT_EQ(parsepacket(hex("09313202010602")), TwinPacket{});
    // Still the single line from the checksum error, so the two quiet cases logged nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(Twin, SplitterKeepsWhatFollowsTheLastZero)
{
    const auto r = packet_splitter(hex("ab00cd"));
    EXPECT_EQ(r.frames, QList<QByteArray>{hex("ab")});
    EXPECT_EQ(r.remainder, hex("cd"));
    // Each zero closes a frame even when nothing precedes it, so callers have to expect empty
    // frames.
    const auto empty = packet_splitter(hex("0000"));
    EXPECT_EQ(empty.frames, (QList<QByteArray>{"", ""}));
    EXPECT_TRUE(empty.remainder.isEmpty());
}

TEST(SendQueue, NewerValueReplacesTheQueuedOneExceptForRequestsAndDeviceIds)
{
    SendQueue q;
    send_packet(q, 1, MODE, PacketValue::ints({2}));
    send_packet(q, 2, MODE, PacketValue::ints({2}));
    send_packet(q, 1, MODE, PacketValue::ints({3}));
    // The third send removed the first entry and joined at the back, so device 2 is now in front;
    // its own entry is untouched.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].device_id, 2);
    EXPECT_EQ(q[1].data, PacketValue::ints({3}));

    send_packet(q, 1, REQUEST, PacketValue::ints({3}));
    send_packet(q, 1, REQUEST, PacketValue::ints({3}));
    send_packet(q, 1, DEVICE_ID, PacketValue::ints({7}));
    send_packet(q, 1, DEVICE_ID, PacketValue::ints({7}));
    send_packet(q, 1, DEVICE_ID, PacketValue::ints({8}));
    // Two MODE entries, both REQUESTs although they are equal, and DEVICE_ID 7 and 8: only the
    // repeated 7 did not add an entry.
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(q[2].packet_id, REQUEST);
    EXPECT_EQ(q[3].packet_id, REQUEST);
    EXPECT_EQ(q[4].data, PacketValue::ints({7}));
    EXPECT_EQ(q[5].data, PacketValue::ints({8}));
}

TEST(SendQueue, CallbacksCountByIdentity)
{
    // The two callbacks do the same, but the queue compares the shared pointers, so a and b make
    // separate entries.
    auto a = std::make_shared<const SendCallback>([](int, int, const PacketValue &) {});
    auto b = std::make_shared<const SendCallback>([](int, int, const PacketValue &) {});
    struct Connection {
        SendQueue queue;
        SendQueue &send_queue() { return queue; }
    } connection;
    send_packet(connection, 1, DEVICE_ID, PacketValue::ints({7}), a);
    send_packet(connection, 1, DEVICE_ID, PacketValue::ints({7}), a);
    send_packet(connection, 1, DEVICE_ID, PacketValue::ints({7}), b);
    ASSERT_EQ(connection.queue.size(), 2u);
    EXPECT_EQ(connection.queue[1].callback, b);
}

} // namespace
