// The received stream cut into frames chunk by chunk: the same frames as splitting the whole
// stream at once, however it is cut; runs without a frame end that no frame can be as long as are
// dropped at once, keeping only what a frame still to come could need.
#include "HC_Core/protocols/frame_stream.h"

#include "HC_Core/frame_coding.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "built_codec_library.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

QList<QByteArray> feed_all(FrameStream &stream, const QList<QByteArray> &chunks)
{
    QList<QByteArray> frames;
    for (const QByteArray &chunk : chunks)
        stream.feed(chunk, [&](QByteArrayView f) {
            frames.append(f.toByteArray());
            return true;
        });
    return frames;
}

struct StreamCase {
    const char *name;
    CommsProtocol kind;
    QByteArray stream;
};

class CutAnywhere : public ::testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
};

// Every cut of the stream into three chunks gives what packet_splitter gives for the whole.
TEST_P(CutAnywhere, GivesTheFramesOfTheWholeStream)
{
    const StreamCase &c = GetParam();
    const zvl_protocol::SplitResult whole = zvl_protocol::packet_splitter(c.stream, c.kind);
    for (qsizetype a = 0; a <= c.stream.size(); ++a) {
        for (qsizetype b = a; b <= c.stream.size(); ++b) {
            FrameStream stream(c.kind);
            const QList<QByteArray> frames =
                feed_all(stream, {c.stream.first(a), c.stream.sliced(a, b - a), c.stream.sliced(b)});
            ASSERT_EQ(frames, whole.frames) << a << " " << b;
            ASSERT_EQ(stream.pending(), whole.remainder.size()) << a << " " << b;
            ASSERT_EQ(stream.take_dropped(), 0);
        }
    }
}

const QByteArray zvss_line = "$01033F00000005C1\r\n";
// Device 1, packet 2, payload "1234" (written out: the codec library loads only when a test runs).
const QByteArray zvl_frame = QByteArray::fromHex("09313233340201080200");

INSTANTIATE_TEST_SUITE_P(
    Kinds, CutAnywhere,
    ::testing::Values(
        StreamCase{"zvl", CommsProtocol::ZVL,
                   hex("55aa00") + zvl_frame + QByteArray(2, '\0') + hex("07010d2c01862000") + hex("0102")},
        StreamCase{"pipe", CommsProtocol::PIPE_ZVL_PROTOCOL,
                   zvl_protocol::encode_packet(0, 207, QByteArray(300, 'x'), CommsProtocol::PIPE_ZVL_PROTOCOL) +
                       hex("0304")},
        // Line ends cut between CR and LF, and a line re-synchronised on its last start marker.
        StreamCase{"zvss", CommsProtocol::ZVSS, zvss_line + "xx$0102" + zvss_line + "\r\n$01"}),
    [](const auto &info) { return std::string(info.param.name); });

struct LongRunCase {
    const char *name;
    CommsProtocol kind;
    QByteArray frame;   // what follows the run, with its terminator
    qsizetype kept;     // bytes of the run still pending once it is long
    bool frame_follows; // the frame is read although no terminator separates it from the run
};

class LongRuns : public ::testing::TestWithParam<LongRunCase> {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
};

// A megabyte without a frame end, in datagram-sized chunks, then a frame.
TEST_P(LongRuns, AreDroppedAtOnceKeepingOnlyWhatAFrameCouldNeed)
{
    const LongRunCase &c = GetParam();
    FrameStream stream(c.kind);
    const QByteArray noise(1400, '\x55');
    qsizetype dropped = 0;
    for (int i = 0; i < 800; ++i) {
        EXPECT_TRUE(feed_all(stream, {noise}).isEmpty());
        ASSERT_LE(stream.pending(), FrameStream::longest_frame(c.kind)) << "after chunk " << i;
        dropped += stream.take_dropped();
    }
    EXPECT_EQ(stream.pending(), c.kept);
    EXPECT_EQ(dropped, 800 * noise.size() - c.kept);
    // Cut off in front of the run's end when nothing separates them ...
    const QList<QByteArray> frames = feed_all(stream, {c.frame + c.frame});
    const QByteArray bare = c.frame.chopped(c.kind == CommsProtocol::ZVSS ? 2 : 1);
    if (c.frame_follows) {
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(zvl_protocol::parse_packet(frames[0], c.kind), zvl_protocol::parse_packet(bare, c.kind));
    } else {
        // ... or, on the pipe, the whole run is dropped up to its end.
        ASSERT_EQ(frames.size(), 1);
    }
    EXPECT_EQ(frames.last(), bare);
    EXPECT_EQ(stream.pending(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LongRuns,
    ::testing::Values(
        LongRunCase{"zvl", CommsProtocol::ZVL, zvl_frame, 63, true},
        LongRunCase{"zvss", CommsProtocol::ZVSS, zvss_line, FrameStream::longest_frame(CommsProtocol::ZVSS) - 1,
                    true},
        LongRunCase{"pipe", CommsProtocol::PIPE_ZVL_PROTOCOL,
                    zvl_protocol::encode_packet(0, 207, hex("01"), CommsProtocol::PIPE_ZVL_PROTOCOL),
                    0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameStream, ChangingTheKindDropsWhatIsPending)
{
    FrameStream stream(CommsProtocol::ZVSS);
    EXPECT_TRUE(feed_all(stream, {"$0103"}).isEmpty());
    stream.set_kind(CommsProtocol::ZVL);
    EXPECT_EQ(stream.pending(), 0);
    EXPECT_EQ(stream.take_dropped(), 5);
    EXPECT_EQ(feed_all(stream, {hex("ab00")}), QList<QByteArray>{hex("ab")});
}

TEST(FrameStream, AFrameCallbackCanStopTheRest)
{
    FrameStream stream;
    int seen = 0;
    stream.feed(hex("0100020003"), [&](QByteArrayView) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(EscapedBytes, PrintableAsciiStaysAndEverythingElseIsEscaped)
{
    EXPECT_EQ(frame_coding::escaped("$01 ok"), "$01 ok");
    EXPECT_EQ(frame_coding::escaped(QByteArray("a\r\nb\x1b[2J\\\xff\0", 11)), "a\\x0D\\x0Ab\\x1B[2J\\\\\\xFF\\x00");
}

} // namespace
