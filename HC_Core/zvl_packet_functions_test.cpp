/*
 * Checks the frame codec binding against the built library: known frames in both directions,
 * refused input and the size limits. The Binding fixture selects the library for a suite and
 * captures the log for each test, so results and warnings are checked together. The parameterised
 * suites run one body over a table of rows and take the test names from it. Because the library
 * loads once per process, its path has to be chosen before the first encode or parse.
 */
#include "HC_Core/zvl_packet_functions.h"

#include "HC_Core/hc_logging.h"
#include "built_codec_library.h"
#include "log_capture.h"

#include <gtest/gtest.h>

using namespace zvl_packet_functions;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

class Binding : public ::testing::Test {
protected:
    // Runs before the suite's first test, while log is made anew for each test. Whatever the
    // selection logs is therefore not counted among a test's warnings.
    static void SetUpTestSuite() { use_built_codec_library(); }
    LogCapture log{getLogger("HC_Core.zvl_packet_functions")};
};

struct WorkedFrame {
    const char *name;
    int device, id;
    QByteArray payload;
    std::optional<PacketOption> option;
    QByteArray frame;
};

// Binding is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class WorkedFrames : public Binding, public ::testing::WithParamInterface<WorkedFrame> {};

TEST_P(WorkedFrames, EncodeAndParseBack)
{
    const WorkedFrame &w = GetParam();
    EXPECT_EQ(encode_zvl_packet(w.device, w.id, w.payload, w.option).toHex(' '), w.frame.toHex(' '));
    // The parser expects the frame without its terminator, hence chopped(1).
    const ZvlPacket back = parse_zvl_packet(w.frame.chopped(1));
    EXPECT_EQ(back.device_id, w.device);
    EXPECT_EQ(back.packet_id, w.id);
    EXPECT_EQ(back.payload, w.payload);
    EXPECT_EQ(back.option, w.option);
    EXPECT_TRUE(log.empty());
}

// The length byte is third from the end. In the first row it is 08, four payload bytes plus a
// header of 4; in the second it is 89, which the parser masks with 0x7F to 9, one more for the
// option byte.
INSTANTIATE_TEST_SUITE_P(
    Library, WorkedFrames,
    ::testing::Values(WorkedFrame{"no_option", 1, 2, "1234", std::nullopt, hex("09313233340201080200")},
                      WorkedFrame{"option_1", 1, 1, "1234", PacketOption::FWD_ALLOW, hex("0a3132333401010189f700")},
                      WorkedFrame{"id_300_one_byte", 1, 300, hex("01"), PacketOption::PROTOCOL_V2, hex("07010c2c01868200")},
                      WorkedFrame{"id_300_four_bytes", 1, 300, "1234", PacketOption::PROTOCOL_V2,
                                  hex("0a313233340c2c01896500")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Binding, OptionZeroStillCarriesAnOptionByte)
{
    // The presence of the option decides whether the byte is sent, not its value, so NONE and no
    // option must stay distinguishable after parsing.
    const QByteArray with = encode_zvl_packet(7, 9, "ab", PacketOption::NONE);
    const QByteArray without = encode_zvl_packet(7, 9, "ab");
    EXPECT_EQ(with.size(), without.size() + 1);
    EXPECT_EQ(parse_zvl_packet(with.chopped(1)).option, PacketOption::NONE);
    EXPECT_EQ(parse_zvl_packet(without.chopped(1)).option, std::nullopt);
}

TEST_F(Binding, GarbageInFrontOfAFrameIsCutOff)
{
    const QByteArray frame = hex("09313233340201080200");
    // Here 13 bytes go in, 14 with the terminator. The byte at index 11 is 08, so the last 9 bytes
    // are kept and the four in front are dropped.
    const ZvlPacket p = parse_zvl_packet(hex("55667788") + frame.chopped(1));
    EXPECT_EQ(p, (ZvlPacket{1, 2, "1234", std::nullopt}));
    EXPECT_TRUE(log.empty());
}

struct BadFrame {
    const char *name;
    QByteArray packet_in; // without terminator
    const char *warning;  // start of the one warning expected
};

class BadFrames : public Binding, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrames, GiveTheEmptyResultAndOneWarning)
{
    EXPECT_EQ(parse_zvl_packet(GetParam().packet_in), ZvlPacket{});
    const auto w = log.warnings();
    ASSERT_EQ(w.size(), 1u);
    // rfind() from position 0 can match nowhere but at the start, which makes this a prefix test.
    EXPECT_EQ(w[0].rfind(GetParam().warning, 0), 0u) << w[0];
}

// In length_beyond_data the length byte 0x40 asks for 64 + 2 bytes where 10 exist. length_63 is
// complete but makes a frame of 65, one more than fits; in too_large 0xFF is masked to 127, a
// frame of 129. length_3 passes these checks and is refused by the codec, and the 0 in its text is
// the value p.length was given before the call.
INSTANTIATE_TEST_SUITE_P(
    Library, BadFrames,
    ::testing::Values(
        BadFrame{"single_byte", hex("ab"), "parse_zvl_packet(): missing data in packet. Data is corrupt."},
        BadFrame{"length_beyond_data", hex("093132333402014008"), "parse_zvl_packet(): missing data in packet."},
        BadFrame{"crc", hex("093132333402010803"), "parse_zvl_packet(): CRC error. packet_in: 09 31 32 33 34 02 01 08 03 00"},
        BadFrame{"cobs", hex("09313202010602"), "parse_zvl_packet(): COBS decoding error. packet_in:"},
        BadFrame{"length_3", hex("04010303"), "parse_zvl_packet(): length (0) is less than PKT_HEADER_LEN (4)."},
        BadFrame{"length_63", [] { QByteArray b(64, '\x01'); b[62] = 63; return b; }(),
                 "parse_packet(): packet_in is too large to parse."},
        BadFrame{"too_large", [] { QByteArray b(200, '\x01'); b[198] = char(0xFF); return b; }(),
                 "parse_packet(): packet_in is too large to parse."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Binding, EmptyInputIsQuietlyEmpty)
{
    EXPECT_EQ(parse_zvl_packet({}), ZvlPacket{});
    EXPECT_TRUE(log.empty());
}

struct Refused {
    const char *name;
    int device, id;
    qsizetype payload_size;
    std::optional<PacketOption> option;
    const char *warning;
};

class RefusedEncodes : public Binding, public ::testing::WithParamInterface<Refused> {};

// Nothing is narrowed before it is checked: an id or length that does not fit must never come out
// as a shorter, valid frame for another packet.
TEST_P(RefusedEncodes, GiveEmptyBytesAndAWarning)
{
    const Refused &r = GetParam();
    EXPECT_TRUE(encode_zvl_packet(r.device, r.id, QByteArray(r.payload_size, 'x'), r.option).isEmpty());
    const auto w = log.warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], r.warning);
}

// The printed length is the payload plus the header of 4, so 59 shows as 63. Payloads of 59, and
// of 58 with an option, are refused by the codec, as are ids 256 and 2048; the other rows are
// stopped by the binding's own checks before the codec is called.
INSTANTIATE_TEST_SUITE_P(
    Library, RefusedEncodes,
    ::testing::Values(
        Refused{"payload_59", 1, 2, 59, std::nullopt, "encode_zvl_packet(): length (63) is greater than MAX_PACKET_DATA_SIZE (64)"},
        Refused{"payload_58_with_option", 1, 2, 58, PacketOption::FWD_ALLOW,
                "encode_zvl_packet(): length (62) is greater than MAX_PACKET_DATA_SIZE (64)"},
        Refused{"payload_65", 1, 2, 65, std::nullopt, "encode_zvl_packet(): length (69) is greater than MAX_PACKET_DATA_SIZE (64)"},
        // 256 + 4 would wrap to a length of 4: an empty-payload frame.
        Refused{"payload_256", 1, 2, 256, std::nullopt, "encode_zvl_packet(): length (260) is greater than MAX_PACKET_DATA_SIZE (64)"},
        Refused{"id_256_without_v2", 1, 256, 4, std::nullopt, "encode_zvl_packet(): unsupported packet ID"},
        Refused{"id_2048", 1, 2048, 4, PacketOption::PROTOCOL_V2, "encode_zvl_packet(): unsupported packet ID"},
        // 65538 would wrap to packet 2.
        Refused{"id_65538", 1, 65538, 4, PacketOption::PROTOCOL_V2, "encode_zvl_packet(): unsupported packet ID"},
        Refused{"id_negative", 1, -1, 4, std::nullopt, "encode_zvl_packet(): unsupported packet ID"},
        Refused{"device_256", 256, 2, 4, std::nullopt, "encode_zvl_packet(): device id (256) does not fit one byte"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Binding, FullFramesAtTheLimitsEncode)
{
    // A payload of 58 plus 4 header bytes and 2 of framing fills the 64 bytes. An option byte
    // takes one more, which leaves 57.
    EXPECT_EQ(encode_zvl_packet(1, 2, QByteArray(58, 'x')).size(), 64);
    EXPECT_EQ(encode_zvl_packet(1, 2047, QByteArray(57, 'x'), PacketOption::PROTOCOL_V2).size(), 64);
    const ZvlPacket p = parse_zvl_packet(encode_zvl_packet(1, 2047, QByteArray(57, 'x'), PacketOption::PROTOCOL_V2).chopped(1));
    EXPECT_EQ(p.packet_id, 2047);
    EXPECT_EQ(p.payload.size(), 57);
}

TEST_F(Binding, ThePathCannotChangeOnceLoaded)
{
    // This call forces the load, so the test holds even when it runs alone or first.
    ASSERT_TRUE(library_loaded());
    EXPECT_FALSE(set_library_path("/elsewhere/libhs1_drivers_linux_x86_64.so"));
    EXPECT_FALSE(encode_zvl_packet(1, 2, "1234").isEmpty());
}

TEST(BindingPath, IsBesideTheProgram)
{
    EXPECT_TRUE(default_library_path().isEmpty()); // no application object in this test
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(library_file_name(), "libhs1_drivers_linux_x86_64.so");
#endif
    EXPECT_TRUE(QString(built_codec_library()).endsWith("/HC_Core/hs1_drivers/lib/" + library_file_name()));
}

} // namespace
