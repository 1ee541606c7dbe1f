/*
 * Checks the frame codec and the ring queue against fixed byte sequences, round trips and refused
 * input, using GoogleTest. The encode and decode helpers start each call from a zeroed packet and
 * return the result code together with the packet, so a test can look at both. Tables of worked
 * and bad frames drive the parameterised tests, while limits and flag rules have tests of their
 * own. The queue tests run on a four-byte ring, where overflow and wrap-around need only a few
 * bytes. The reader tests at the end join both halves by pushing encoded frames into a queue and
 * taking packets out.
 */
#include "hs1_drivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// The frame stays empty unless the result is COMS_OK.
struct Encoded {
    int32_t result;
    packet_t packet;
    Bytes frame;
};

// The length argument of the encoder counts the four header bytes as well as the payload, hence
// the + 4. After success packet.length is the size of the whole frame, terminator included, so it
// bounds the copy out of transmitData.
Encoded encode(uint8_t device, uint16_t id, const Bytes &payload, uint8_t option, bool use_option = false)
{
    Encoded e{};
    std::memset(&e.packet, 0, sizeof e.packet);
    e.packet.useOption = use_option ? 1 : 0;
    e.result = coms_encodePacket(&e.packet, device, id, uint8_t(payload.size() + 4), payload.data(), option);
    if (e.result == COMS_OK)
        e.frame.assign(e.packet.transmitData, e.packet.transmitData + e.packet.length);
    return e;
}

struct Decoded {
    int32_t result;
    packet_t packet;
};

// The frame is taken by value because the decoder writes the decoded bytes back into the buffer it
// is given; the caller's bytes stay intact for later comparisons.
Decoded decode(Bytes frame)
{
    Decoded d{};
    std::memset(&d.packet, 0, sizeof d.packet);
    d.result = coms_decodePacket(&d.packet, frame.data(), uint8_t(frame.size()));
    return d;
}

// The worked frames every codec of the station must reproduce byte for byte.
struct WorkedFrame {
    const char *name;
    uint8_t device;
    uint16_t id;
    Bytes payload;
    uint8_t option;
    bool use_option;
    Bytes frame;
    // Kept apart from the option sent, because a frame without an option byte decodes to option 3
    // whatever the encoder was given.
    uint8_t decoded_option;
};

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(WorkedFrames, EncodeGivesTheFrameAndDecodeGivesThePacketBack)
{
    const WorkedFrame &w = GetParam();
    const Encoded e = encode(w.device, w.id, w.payload, w.option, w.use_option);
    ASSERT_EQ(e.result, COMS_OK);
    EXPECT_EQ(e.frame, w.frame);
    EXPECT_EQ(e.packet.length, w.frame.size());
    EXPECT_EQ(e.packet.option, w.option);

    const Decoded d = decode(w.frame);
    ASSERT_EQ(d.result, COMS_OK);
    EXPECT_EQ(d.packet.address, w.device);
    EXPECT_EQ(d.packet.code, w.id);
    EXPECT_EQ(d.packet.option, w.decoded_option);
    // The protocol flag alone makes the encoder add an option byte, so either source must show up
    // as useOption after decoding.
    EXPECT_EQ(d.packet.useOption, w.use_option || (w.option & PKT_OPTION_PROTOCOL_V2) ? 1 : 0);
    // A decoded length leaves out the option byte, so the same subtraction works for both layouts:
    // a four-byte payload gives 8 with or without it.
    ASSERT_EQ(d.packet.length - PKT_HEADER_LEN, int(w.payload.size()));
    EXPECT_EQ(Bytes(d.packet.data, d.packet.data + w.payload.size()), w.payload);
    // transmitData holds the received COBS bytes followed by one terminator.
    EXPECT_EQ(Bytes(d.packet.transmitData, d.packet.transmitData + w.frame.size()), w.frame);
}

// In two_byte_id_one_byte, id 300 is 0x12C. Its high part 1 is shifted to bit 3 and joined with
// option 4 to give 0x0C, and the low part is 0x2C. The length value is 1 payload byte + 4 + 1
// option byte = 6, which with bit 7 set is 0x86. None of the six raw bytes is zero, so a single
// COBS code 0x07 leads the frame.
INSTANTIATE_TEST_SUITE_P(
    Codec, WorkedFrames,
    ::testing::Values(
        WorkedFrame{"plain", 1, 2, text("1234"), 0, false, bytes({0x09, 0x31, 0x32, 0x33, 0x34, 0x02, 0x01, 0x08, 0x02, 0x00}), 3},
        WorkedFrame{"option_set_by_caller", 1, 1, text("1234"), 1, true,
                    bytes({0x0A, 0x31, 0x32, 0x33, 0x34, 0x01, 0x01, 0x01, 0x89, 0xF7, 0x00}), 1},
        WorkedFrame{"two_byte_id_one_byte", 1, 300, bytes({0x01}), 4, false, bytes({0x07, 0x01, 0x0C, 0x2C, 0x01, 0x86, 0x82, 0x00}), 4},
        WorkedFrame{"two_byte_id_four_bytes", 1, 300, text("1234"), 4, false,
                    bytes({0x0A, 0x31, 0x32, 0x33, 0x34, 0x0C, 0x2C, 0x01, 0x89, 0x65, 0x00}), 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Crc8, MatchesTheParametrisedCrcAndRefusesNull)
{
    const Bytes check = text("123456789");
    EXPECT_EQ(crc8(0xFF, check.data(), uint8_t(check.size())), 0x7B);
    // Null is refused before the length matters, so the 9 causes no read.
    EXPECT_EQ(crc8(0xFF, nullptr, 9), 0);
    // Only the seed's low byte counts.
    EXPECT_EQ(crc8(0x1FF, check.data(), uint8_t(check.size())), 0x7B);
}

TEST(Crc8, AgreesWithABitwiseReferenceOnEveryShortInput)
{
    // Reflected CRC-8, poly 0x4D (reflected 0xB2), init 0, final XOR 0xFF, computed bit by bit.
    auto reference = [](const Bytes &b) {
        // The reference starts at 0 and inverts at the end, whereas the library starts at 0xFF and
        // has the inversion folded into its table. Agreement shows that the two forms are
        // equivalent.
        uint8_t c = 0;
        for (uint8_t byte : b) {
            c ^= byte;
            for (int i = 0; i < 8; ++i)
                c = (c & 1) ? uint8_t((c >> 1) ^ 0xB2) : uint8_t(c >> 1);
        }
        return uint8_t(c ^ 0xFF);
    };
    for (int a = 0; a < 256; ++a) {
        // The step of 7 gives 37 values of b for each a, so 9472 three-byte inputs are compared.
        for (int b = 0; b < 256; b += 7) {
            const Bytes in = {uint8_t(a), uint8_t(b), uint8_t(a ^ b)};
            ASSERT_EQ(crc8(0xFF, in.data(), 3), reference(in)) << a << "," << b;
        }
    }
}

TEST(Encoder, LimitsAndIdRules)
{
    // 58 payload bytes and 4 header bytes make 62 raw bytes; the COBS code and the terminator
    // bring the frame to 64, which exactly fills transmitData.
    const Bytes p58(58, 0x11);
    const Encoded full = encode(3, 10, p58, 0);
    ASSERT_EQ(full.result, COMS_OK);
    EXPECT_EQ(full.packet.length, 64);
    EXPECT_EQ(full.frame.back(), 0x00);

    // One more payload byte, or an option byte added to the full payload, would need 65 bytes.
    EXPECT_EQ(encode(3, 10, Bytes(59, 0x11), 0).result, COMS_ERR_LENGTH_LONG);
    EXPECT_EQ(encode(3, 10, p58, 0, true).result, COMS_ERR_LENGTH_LONG);
    EXPECT_EQ(encode(3, 256, text("1234"), 0).result, COMS_ERR_CODE_OR_COBS);
    // The id has 8 low bits plus 3 bits in the option byte, so 2047 is the largest that fits.
    // Without PROTOCOL_V2 the limit is 255.
    EXPECT_EQ(encode(3, 2047, text("1234"), PKT_OPTION_PROTOCOL_V2).result, COMS_OK);
    EXPECT_EQ(encode(3, 2048, text("1234"), PKT_OPTION_PROTOCOL_V2).result, COMS_ERR_CODE_OR_COBS);

    packet_t p{};
    // The length is refused before data is read, and with length 4 there is no payload to copy, so
    // a null pointer is accepted in both calls.
    EXPECT_EQ(coms_encodePacket(&p, 1, 1, 3, nullptr, 0), COMS_ERR_LENGTH_SHORT);
    // An empty payload is a valid frame.
    EXPECT_EQ(coms_encodePacket(&p, 1, 1, 4, nullptr, 0), COMS_OK);
}

// Option 0 does not ask for an option byte here; the flag already set in the packet does. The
// encoder sets this flag when PROTOCOL_V2 is given but does not reset it.
TEST(Encoder, NeverClearsACallersUseOption)
{
    packet_t p{};
    p.useOption = 1;
    const Bytes payload = text("ab");
    ASSERT_EQ(coms_encodePacket(&p, 1, 5, 6, payload.data(), 0), COMS_OK);
    EXPECT_EQ(p.useOption, 1);
    EXPECT_EQ(p.length, 2 + 7); // payload, option, id, device, length, crc; COBS code; terminator
}

TEST(Encoder, EveryFrameHasExactlyOneZeroItsLastByte)
{
    for (int len = 0; len <= 58; ++len) {
        Bytes payload(size_t(len), 0);
        // Every third payload byte is zero, and device and id are zero too, so COBS has to remove
        // zeros from the payload and from the header.
        for (int i = 0; i < len; ++i)
            payload[size_t(i)] = uint8_t(i % 3 == 0 ? 0 : i);
        const Encoded e = encode(0, 0, payload, 0);
        ASSERT_EQ(e.result, COMS_OK) << len;
        // The bound i + 1 leaves out the last byte, the one zero that is allowed.
        for (size_t i = 0; i + 1 < e.frame.size(); ++i)
            ASSERT_NE(e.frame[i], 0) << "len " << len << " at " << i;
        const Decoded d = decode(e.frame);
        ASSERT_EQ(d.result, COMS_OK) << len;
        EXPECT_EQ(Bytes(d.packet.data, d.packet.data + len), payload);
    }
}

TEST(Decoder, HighIdBitsCountOnlyWithProtocolV2)
{
    // Option byte 0x19: flag 1 plus high bits 3, but no PROTOCOL_V2.
    packet_t p{};
    // 0x19 lacks the PROTOCOL_V2 bit, so the option byte is sent only because the flag is set
    // here.
    p.useOption = 1;
    const Bytes payload = text("xy");
    ASSERT_EQ(coms_encodePacket(&p, 9, 0x42, 6, payload.data(), 0x19), COMS_OK);
    const Decoded d = decode(Bytes(p.transmitData, p.transmitData + p.length));
    ASSERT_EQ(d.result, COMS_OK);
    // The high bits would make the id 0x342 if they counted. The decoder ignores them and also
    // masks them out of the option, leaving 0x19 & 7 = 1.
    EXPECT_EQ(d.packet.code, 0x42);
    EXPECT_EQ(d.packet.option, 1);
}

struct BadFrame {
    const char *name;
    Bytes frame;
    int32_t result;
};

Bytes worked() { return bytes({0x09, 0x31, 0x32, 0x33, 0x34, 0x02, 0x01, 0x08, 0x02, 0x00}); }
// Changes one byte in a copy of the frame, so each case starts from intact bytes.
Bytes with(Bytes b, size_t at, uint8_t v)
{
    b[at] = v;
    return b;
}

class BadFrames : public ::testing::TestWithParam<BadFrame> {};

TEST_P(BadFrames, AreRefusedWithTheirCode)
{
    EXPECT_EQ(decode(GetParam().frame).result, GetParam().result);
}

// Each frame passes the checks before the one it targets. The changed payload byte still decodes
// to eight bytes, so only the CRC catches it. Two bytes in front leave the length value at 8,
// third from the end, while 12 - 2 gives 10. The value 63 agrees with its 65-byte frame and fails
// on the upper limit alone. In cobs_runs_past_end the length value 6 fits the 8 bytes, but code 9
// reaches beyond the 7 COBS bytes.
INSTANTIATE_TEST_SUITE_P(
    Codec, BadFrames,
    ::testing::Values(
        BadFrame{"too_short", bytes({0x01, 0x00}), COMS_ERR_LENGTH_SHORT},
        BadFrame{"one_byte", bytes({0x00}), COMS_ERR_LENGTH_SHORT},
        BadFrame{"payload_byte_changed", with(worked(), 2, 0x33), COMS_ERR_CRC},
        BadFrame{"no_terminator", [] { Bytes b = worked(); b.pop_back(); return b; }(), COMS_ERR_NO_TERMINATOR},
        BadFrame{"garbage_in_front", [] { Bytes b = worked(); b.insert(b.begin(), {0x55, 0x66}); return b; }(), COMS_ERR_LENGTH_MISMATCH},
        BadFrame{"length_value_3", bytes({0x04, 0x01, 0x03, 0x03, 0x00}), COMS_ERR_LENGTH_SHORT},
        BadFrame{"length_value_63", [] { Bytes b(65, 0x01); b[62] = 63; b[64] = 0; return b; }(), COMS_ERR_LENGTH_LONG},
        // Bit 7 set (option byte) with a length value of 4: no room for the option byte.
        BadFrame{"option_length_below_5", bytes({0x05, 0x07, 0x01, 0x84, 0x11, 0x00}), COMS_ERR_LENGTH_SHORT},
        // A COBS code that points past the end of the frame.
        BadFrame{"cobs_runs_past_end", bytes({0x09, 0x31, 0x32, 0x02, 0x01, 0x06, 0x02, 0x00}), COMS_ERR_CODE_OR_COBS},
        // A zero inside the COBS bytes is no valid block code, so nothing may be decoded from it.
        BadFrame{"zero_inside_cobs", bytes({0x02, 0x11, 0x00, 0x01, 0x05, 0x99, 0x00}), COMS_ERR_CODE_OR_COBS}),
    [](const auto &info) { return std::string(info.param.name); });

// The flag is taken from bit 7 of the length byte before the length is judged, so a caller may see
// it set next to an error code.
TEST(Decoder, SetsUseOptionEvenWhenItThenFails)
{
    Decoded d = decode(bytes({0x05, 0x07, 0x01, 0x84, 0x11, 0x00}));
    EXPECT_EQ(d.result, COMS_ERR_LENGTH_SHORT);
    EXPECT_EQ(d.packet.useOption, 1);
}

TEST(Cobs, ALongNonZeroRunIsSplitIntoFullBlocks)
{
    // 253 non-zero bytes raise the code to 0xFE, one short of the 0xFF that closes a block, so a
    // single code byte is enough and the output is 254 bytes long.
    const Bytes in(253, 0x7E);
    Bytes enc(254, 0xEE), dec(253, 0);
    ASSERT_EQ(cobs_encode(in.data(), 253, enc.data()), 254);
    EXPECT_EQ(enc[0], 0xFE);
    ASSERT_EQ(cobs_decode(enc.data(), 254, dec.data()), 253);
    EXPECT_EQ(dec, in);
}

TEST(Cobs, RoundTripsAndRefusesOverruns)
{
    // This encodes to 02 11 01 03 22 33 01. Each code but the last yields a zero after its block
    // when decoded; the last ends the input and adds none, which restores exactly six bytes.
    const Bytes in = bytes({0x11, 0x00, 0x00, 0x22, 0x33, 0x00});
    Bytes enc(in.size() + 1);
    const uint8_t n = cobs_encode(in.data(), uint8_t(in.size()), enc.data());
    EXPECT_EQ(n, in.size() + 1);
    Bytes dec(in.size() + 1);
    EXPECT_EQ(cobs_decode(enc.data(), n, dec.data()), in.size());
    EXPECT_EQ(Bytes(dec.begin(), dec.begin() + long(in.size())), in);

    // Code 5 promises four more bytes where only two follow, so decoding stops with 0 before
    // copying.
    const Bytes overrun = bytes({0x05, 0x01, 0x02});
    EXPECT_EQ(cobs_decode(overrun.data(), uint8_t(overrun.size()), dec.data()), 0);
}

// ---- ring queue ----

class Queue : public ::testing::Test {
protected:
    void SetUp() override { circularQueueConstruct(&q, 4); }
    void TearDown() override { q.deconstruct(&q); }
    circularQueue_t q{};
};

TEST_F(Queue, OverflowAndUnderflowLeaveItUnchanged)
{
    for (uint8_t i = 1; i <= 4; ++i)
        EXPECT_EQ(q.push(&q, i), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.push(&q, 5), 1);
    const uint8_t three[3] = {7, 8, 9};
    // The refused bulk push reports the fill level it would have reached, 4 + 3 = 7, which the
    // message check below expects.
    EXPECT_EQ(q.pushArray(&q, three, 3), 0);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(q.pop(&q), i);
    // An empty pop returns 0, the same value as a queued zero byte; the printed message is what
    // sets it apart.
    EXPECT_EQ(q.pop(&q), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("circularQueuePush(). There has been an overflow!\n"), std::string::npos);
    EXPECT_NE(out.find("Numel: 7, Max numel: 4.\n"), std::string::npos);
    EXPECT_NE(out.find("circularQueuePop(). There has been an underflow!\n"), std::string::npos);
}

TEST_F(Queue, BulkPushOverflowReportsTheNumbers)
{
    const uint8_t two[2] = {1, 2}, three[3] = {3, 4, 5};
    EXPECT_EQ(q.pushArray(&q, two, 2), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.pushArray(&q, three, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "circularQueuePushArray2(). There has been an overflow!. Numel: 5, Max numel: 4.\n");
    // No part of the refused array was stored.
    EXPECT_EQ(q.numel, 2);
}

TEST_F(Queue, KeepsOrderAcrossTheBufferEndAndZeroesPoppedSlots)
{
    const uint8_t first[4] = {1, 2, 3, 4}, more[3] = {5, 6, 7};
    ASSERT_EQ(q.pushArray(&q, first, 4), 4);
    uint8_t out[8] = {};
    // Filling all four slots wrapped write to slot 0. This pop leaves only the 4, in slot 3, and
    // the next push puts 5, 6 and 7 in slots 0 to 2. Find therefore reports distance 0 for slot 3
    // and 3 for slot 2, and the final pop copies in two parts.
    ASSERT_EQ(q.popArray(&q, out, 3), 3);
    EXPECT_EQ(q.buffer[0], 0);
    EXPECT_EQ(q.buffer[2], 0);
    ASSERT_EQ(q.pushArray(&q, more, 3), 3);
    EXPECT_EQ(q.find(&q, 4), 0);
    EXPECT_EQ(q.find(&q, 7), 3);
    EXPECT_EQ(q.find(&q, 99), -1);
    // Bulk pop never copies more than is queued.
    EXPECT_EQ(q.popArray(&q, out, 8), 4);
    EXPECT_EQ(Bytes(out, out + 4), bytes({4, 5, 6, 7}));
    EXPECT_EQ(q.numel, 0);
}

TEST_F(Queue, GetNextWrapsAndRestartsOutsideTheBuffer)
{
    EXPECT_EQ(circularQueueGetNext(&q, q.buffer), q.buffer + 1);
    // From the last slot the result is the address just past the buffer; the step after that
    // returns to the start.
    EXPECT_EQ(circularQueueGetNext(&q, q.buffer + 3), q.buffer + 4);
    EXPECT_EQ(circularQueueGetNext(&q, q.buffer + 4), q.buffer);
    uint8_t elsewhere = 0;
    EXPECT_EQ(circularQueueGetNext(&q, &elsewhere), q.buffer);
}

TEST_F(Queue, ByteWisePushDropsWhatDoesNotFitSilently)
{
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStdout();
    // The loop ends once four bytes are queued, so push is not called on the full queue and prints
    // nothing.
    circularQueuePushArray(&q, six, 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(q.numel, 4);
    EXPECT_EQ(q.busy, 0);
}

TEST(QueueReader, TakesWholeFramesOnly)
{
    circularQueue_t q{};
    circularQueueConstruct(&q, 256);
    const Encoded a = encode(1, 2, text("1234"), 0);
    const Encoded b = encode(7, 300, text("xyz"), PKT_OPTION_PROTOCOL_V2);
    Bytes stream = a.frame;
    // Only the first 4 bytes of the second frame follow the complete first one. None of them is
    // zero, so the reader finds no terminator until the rest arrives.
    stream.insert(stream.end(), b.frame.begin(), b.frame.begin() + 4);
    ASSERT_EQ(q.pushArray(&q, stream.data(), uint16_t(stream.size())), stream.size());

    packet_t p{};
    ASSERT_EQ(coms_readPacketFromQ(&p, &q), COMS_OK);
    EXPECT_EQ(p.code, 2);
    EXPECT_EQ(coms_readPacketFromQ(&p, &q), 0);
    EXPECT_EQ(q.numel, 4); // the half frame stays queued

    q.pushArray(&q, b.frame.data() + 4, uint16_t(b.frame.size() - 4));
    ASSERT_EQ(coms_readPacketFromQ(&p, &q), COMS_OK);
    EXPECT_EQ(p.code, 300);
    EXPECT_EQ(p.address, 7);

    // Two zero bytes in a row are a one-byte frame.
    const uint8_t zeros[2] = {0, 0};
    q.pushArray(&q, zeros, 2);
    // Each zero is taken as a frame of size 1, below the decoder's minimum of 3, and is consumed,
    // so the third call finds the queue empty.
    EXPECT_EQ(coms_readPacketFromQ(&p, &q), COMS_ERR_LENGTH_SHORT);
    EXPECT_EQ(coms_readPacketFromQ(&p, &q), COMS_ERR_LENGTH_SHORT);
    EXPECT_EQ(coms_readPacketFromQ(&p, &q), 0);
    q.deconstruct(&q);
}

TEST(QueueReader, DropsARunTooLongToBeAFrame)
{
    circularQueue_t q{};
    circularQueueConstruct(&q, 1024);
    // With its terminator the run is 301 bytes, above the reader's limit of 255. The whole run is
    // popped, terminator included, so nothing is left to disturb the next frame.
    Bytes junk(300, 0x5A);
    junk.push_back(0);
    q.pushArray(&q, junk.data(), uint16_t(junk.size()));
    packet_t p{};
    EXPECT_LT(coms_readPacketFromQ(&p, &q), 0);
    EXPECT_EQ(q.numel, 0);
    q.deconstruct(&q);
}

} // namespace
