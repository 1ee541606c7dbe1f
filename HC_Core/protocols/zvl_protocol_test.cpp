/*
 * Feeds fixed byte strings and freshly encoded packets through the splitter, the parser and the
 * encoder of the four frame kinds, and compares the results with known bytes, packets and log
 * texts. A stream first goes to packet_splitter, which strips the end of each frame and gives back
 * the unfinished rest; the caller puts that rest in front of its next chunk. The frames then go to
 * parse_packet, so tests that parse encoder output directly chop the final zero first. Refusals
 * show up as an empty result, and the log captures tell which check refused.
 */
#include "HC_Core/protocols/zvl_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/frame_coding.h"
#include "built_codec_library.h"
#include "log_capture.h"

#include <gtest/gtest.h>

using namespace zvl_protocol;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// GoogleTest builds the fixture anew for each test, so both captures start empty and the counts of
// warnings below belong to one test alone. The codec library is chosen once, before the first test
// of the suite.
class Codecs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    LogCapture log{getLogger("HC_Core.protocols.zvl_protocol")};
    LogCapture binding_log{getLogger("HC_Core.zvl_packet_functions")};
};

struct SplitCase {
    const char *name;
    CommsProtocol kind;
    QByteArray in;
    QList<QByteArray> frames;
    QByteArray remainder;
};

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, GivesFramesAndRemainder)
{
    const SplitResult r = packet_splitter(GetParam().in, GetParam().kind);
    EXPECT_EQ(r.frames, GetParam().frames);
    EXPECT_EQ(r.remainder, GetParam().remainder);
}

// A received line without its line end; the start marker is $ here, while the encoder writes #.
const QByteArray zvss_frame = "$01033F00000005C1";

INSTANTIATE_TEST_SUITE_P(
    Kinds, Splitting,
    ::testing::Values(
        SplitCase{"zvl_remainder", CommsProtocol::ZVL, hex("ab00cd"), {hex("ab")}, hex("cd")},
        SplitCase{"zvl_empty_frames_kept", CommsProtocol::ZVL, hex("0000ab00"), {"", "", hex("ab")}, ""},
        SplitCase{"zvl_nothing", CommsProtocol::ZVL, "", {}, ""},
        SplitCase{"zvl_no_zero_yet", CommsProtocol::ZVL, hex("abcd"), {}, hex("abcd")},
        // Device frames in the V2 kind and pipe frames end with 0x00 as well.
        SplitCase{"zvl_v2_at_zero", CommsProtocol::ZVL_V2, hex("ab00cd0d0a00ef"), {hex("ab"), hex("cd0d0a")}, hex("ef")},
        SplitCase{"pipe_at_zero", CommsProtocol::PIPE_ZVL_PROTOCOL, hex("0102000304"), {hex("0102")}, hex("0304")},
        SplitCase{"zvss_lines", CommsProtocol::ZVSS, zvss_frame + "\r\n" + zvss_frame + "\r\n$01", {zvss_frame, zvss_frame}, "$01"},
        SplitCase{"zvss_ends_with_line_end", CommsProtocol::ZVSS, zvss_frame + "\r\n", {zvss_frame}, ""},
        SplitCase{"zvss_zero_is_no_separator", CommsProtocol::ZVSS, QByteArray("$01\0" "02", 6), {}, QByteArray("$01\0" "02", 6)},
        // Noise, or a line whose end was lost, in front of a frame: re-sync on the last start marker.
        SplitCase{"zvss_resync", CommsProtocol::ZVSS, "xx$0102$01" + zvss_frame.mid(3) + "\r\n", {zvss_frame}, ""},
        SplitCase{"zvss_marker_first_is_kept", CommsProtocol::ZVSS, zvss_frame + "\r\n\r\n", {zvss_frame, ""}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Codecs, AFrameSplitAcrossChunksComesOutWhole)
{
    // The stream opens with 55 aa 00, noise that ends like a frame: 0x55 announces more bytes than
    // follow, so the parser must refuse it without losing the packet behind it.
    const QByteArray one = encode_packet(3, 2, hex("0000803f"));
    const QByteArray two = encode_packet(4, 300, hex("01"));
    const QByteArray stream = hex("55aa") + QByteArray(1, '\0') + one + two;
    // Every way of cutting the stream into three chunks gives the same packets.
    for (qsizetype a = 0; a <= stream.size(); ++a) {
        // b starts at a, so empty chunks at the front, in the middle and at the end are covered
        // too.
        for (qsizetype b = a; b <= stream.size(); ++b) {
            QByteArray remainder;
            QList<ParsedPacket> got;
            for (const QByteArray &chunk : {stream.first(a), stream.sliced(a, b - a), stream.sliced(b)}) {
                // The remainder has to go in front of the new chunk, or a frame cut in the middle
                // would lose its first part.
                SplitResult r = packet_splitter(remainder + chunk);
                remainder = r.remainder;
                for (const QByteArray &f : r.frames)
                    if (!f.isEmpty())
                        if (ParsedPacket p = parse_packet(f); !p.is_empty())
                            got.append(p);
            }
            ASSERT_EQ(got, (QList<ParsedPacket>{{3, 2, hex("0000803f")}, {4, 300, hex("01")}})) << a << " " << b;
            ASSERT_TRUE(remainder.isEmpty());
        }
    }
}

TEST_F(Codecs, ZvlFramesChooseTheirOption)
{
    // Read from the left: 09 is the COBS code for eight bytes without a zero, then come the
    // payload 31 32 33 34, packet id 02, device id 01, length 08 (ids, length and CRC bytes
    // included), the CRC 02 and the closing zero.
    EXPECT_EQ(encode_packet(1, 2, "1234").toHex(), "09313233340201080200");
    // Two-byte ids get PROTOCOL_V2 + FWD_ALLOW and the id's high bits in the option byte.
    EXPECT_EQ(encode_packet(1, 300, hex("01")).toHex(), "07010d2c01862000");
    // 300 is 0x12c, so 2c travels as the id byte and the 1 inside the option byte 0d. The length
    // byte 86 is the six raw bytes with the top bit set.
    EXPECT_EQ(encode_packet(1, 300, hex("01"), CommsProtocol::ZVL_V2).toHex(), "07010d2c01862000");
    const QByteArray v2 = encode_packet(1, 2, "1234", CommsProtocol::ZVL_V2);
    // The V2 kind carries an option byte even for a small id: four payload bytes, option, two ids,
    // length and CRC make nine, and the COBS code and the zero make eleven.
    EXPECT_EQ(v2.size(), 11);
    EXPECT_EQ(parse_packet(v2.chopped(1), CommsProtocol::ZVL_V2), (ParsedPacket{1, 2, "1234"}));
    EXPECT_TRUE(binding_log.empty());
}

TEST_F(Codecs, TwoByteIdsCannotTravelInTextOrPipeFrames)
{
    // These kinds have one byte for each id, so 255 is the highest that fits. The encoder gives
    // nothing rather than a shortened id, and logs one warning for each of the three refusals.
    EXPECT_TRUE(encode_packet(1, 300, hex("01"), CommsProtocol::PIPE_ZVL_PROTOCOL).isEmpty());
    EXPECT_TRUE(encode_packet(1, 300, hex("01"), CommsProtocol::ZVSS).isEmpty());
    EXPECT_TRUE(encode_packet(256, 3, hex("01"), CommsProtocol::PIPE_ZVL_PROTOCOL).isEmpty());
    EXPECT_EQ(log.warnings().size(), 3u);
}

TEST_F(Codecs, ZvssWorkedLine)
{
    // The payload is written last byte first: 00 00 00 3f becomes 3F000000, after device 01 and
    // packet 03. The check digits follow.
    EXPECT_EQ(encode_packet(1, 3, hex("0000003f"), CommsProtocol::ZVSS), "#01033F00000005C1\r\n");
    EXPECT_EQ(parse_packet("$01033F00000005C1", CommsProtocol::ZVSS), (ParsedPacket{1, 3, hex("0000003f")}));
    // Lower-case digits are read as well.
    EXPECT_EQ(parse_packet("$01033f00000005c1", CommsProtocol::ZVSS), (ParsedPacket{1, 3, hex("0000003f")}));
    EXPECT_TRUE(log.empty());
}

struct BadLine {
    const char *name;
    QByteArray line;
    const char *warning; // nullptr: refused without a message
};

class BadZvssLines : public Codecs, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadZvssLines, GiveTheEmptyResult)
{
    EXPECT_EQ(parse_packet(GetParam().line, CommsProtocol::ZVSS), ParsedPacket{});
    // The whole list is compared, so a second warning for the same line fails the test as well.
    if (GetParam().warning)
        EXPECT_EQ(log.warnings(), std::vector<std::string>{GetParam().warning});
    else
        EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Zvss, BadZvssLines,
    ::testing::Values(BadLine{"crc", "$01033F00000005C2", "CRC ERROR in $01033F00000005C2"},
                      BadLine{"sent_marker", "#01033F00000005C1", "Unable to parse zvss packet #01033F00000005C1"},
                      BadLine{"not_hex", "$01G33F00000005C1", "Unable to parse zvss packet $01G33F00000005C1"},
                      BadLine{"odd_digits", "$01033F0000005C1", "Unable to parse zvss packet $01033F0000005C1"},
                      BadLine{"short", "$010305C1", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Codecs, PipeFrameOfAnyLength)
{
    // i * 7 wraps to zero at i = 0 and i = 256, which leaves 255 non-zero bytes in between, one
    // more than a single COBS block holds.
    QByteArray payload(300, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    const QByteArray frame = encode_packet(3, 207, payload, CommsProtocol::PIPE_ZVL_PROTOCOL);
    ASSERT_FALSE(frame.isEmpty());
    // The payload's own zeros must be coded away, or the splitter would cut the frame there.
    EXPECT_EQ(frame.count('\0'), 1);
    EXPECT_EQ(frame.back(), '\0');
    // The length byte says 255 for payloads too long to count in one byte.
    const QByteArray raw = frame_coding::cobs_decode(frame.chopped(1)).decoded;
    // The CRC is the last raw byte, so the length sits just before it. 300 payload bytes plus four
    // would be 304.
    EXPECT_EQ(uint8_t(raw[raw.size() - 2]), 255);
    EXPECT_EQ(parse_packet(frame.chopped(1), CommsProtocol::PIPE_ZVL_PROTOCOL), (ParsedPacket{3, 207, payload}));

    const QByteArray small = encode_packet(3, 207, hex("0a"), CommsProtocol::PIPE_ZVL_PROTOCOL);
    // Same layout as a device frame without option byte.
    EXPECT_EQ(small, encode_packet(3, 207, hex("0a")));
    EXPECT_EQ(parse_packet(small.chopped(1), CommsProtocol::PIPE_ZVL_PROTOCOL), (ParsedPacket{3, 207, hex("0a")}));
    EXPECT_TRUE(log.empty());
}

TEST_F(Codecs, BadPipeFramesAreLoggedAndDropped)
{
    const QByteArray good = encode_packet(3, 207, "abc", CommsProtocol::PIPE_ZVL_PROTOCOL).chopped(1);
    QByteArray bad_crc = good;
    // Index 0 is the COBS code, so this changes the first payload byte from 0x61 to 0x78 and the
    // frame still decodes.
    bad_crc[1] = 'x';
    EXPECT_EQ(parse_packet(bad_crc, CommsProtocol::PIPE_ZVL_PROTOCOL), ParsedPacket{});
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0].rfind("parse_packet(): CRC error in [0x78, 0x62, 0x63, 0xcf, 0x03, 0x07, ", 0), 0u)
        << log.warnings()[0];

    // A length byte that is neither the length nor 255.
    QByteArray raw = hex("616263cf0306");
    // The true length is 7. The CRC is computed over the wrong length byte so that the frame
    // passes the CRC check and fails on the length alone.
    raw.append(char(frame_coding::crc8(raw)));
    EXPECT_EQ(parse_packet(frame_coding::cobs_encode(raw), CommsProtocol::PIPE_ZVL_PROTOCOL), ParsedPacket{});
    EXPECT_EQ(log.warnings().back().rfind("parse_packet(): Incorrect length: length is 6 in [0x61", 0), 0u);

    // 09 announces eight bytes but only three follow; this is logged as info, not as a warning.
    EXPECT_EQ(parse_packet(hex("09313202"), CommsProtocol::PIPE_ZVL_PROTOCOL), ParsedPacket{});
    EXPECT_EQ(log.at(spdlog::level::info).back().rfind("parse_packet(): Cobs Decoding Error, ", 0), 0u);

    // 01 02 03 is valid COBS for the two bytes 00 03, too few for ids, length and CRC, and such a
    // frame is dropped without any message.
    const auto before = log.lines().size();
    EXPECT_EQ(parse_packet(hex("010203"), CommsProtocol::PIPE_ZVL_PROTOCOL), ParsedPacket{});
    EXPECT_EQ(log.lines().size(), before);
}

TEST(FrameCoding, CheckValuesAndLongRuns)
{
    // 123456789 is the customary check text for CRCs, so these values tell which CRC variants are
    // in use.
    EXPECT_EQ(frame_coding::crc8("123456789"), 0x7B);
    EXPECT_EQ(frame_coding::crc16("123456789"), 0xBB3D);
    // A COBS block holds at most 254 bytes. With the zero in the middle, 508 gives a run of
    // exactly 254 in front of it, and 1000 gives runs that need more than one block.
    for (int len : {0, 1, 253, 254, 255, 508, 1000}) {
        QByteArray raw(len, 'q');
        if (len > 10)
            raw[len / 2] = '\0';
        const QByteArray enc = frame_coding::cobs_encode(raw);
        EXPECT_FALSE(enc.contains('\0')) << len;
        EXPECT_EQ(frame_coding::cobs_decode(enc).decoded, raw) << len;
    }
    // Code ff stands for 254 bytes with no zero implied after them.
    EXPECT_EQ(frame_coding::cobs_encode(QByteArray(254, 'q')).toHex().left(2), "ff");
}

} // namespace
