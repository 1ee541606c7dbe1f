// The half-duplex batching rules, on their own and as the protocol's scheduler applies them on a
// bus where each device answers only when asked.
#include "HC_Core/protocols/half_duplex_batch.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include "HC_Core/packetid.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "loopback_transport.h"
#include "qt_test_support.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <set>

using namespace std::chrono_literals;
using zvl_packet_functions::encode_zvl_packet;
using zvl_packet_functions::parse_zvl_packet;
using zvl_packet_functions::ZvlPacket;

namespace {

constexpr int REQUEST = int(PacketID::REQUEST);
constexpr int MODE = int(PacketID::MODE);

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

QByteArray ids_payload(int first, int count, bool two_byte)
{
    QByteArray out;
    for (int id = first; id < first + count; ++id) {
        out.append(char(id & 0xFF));
        if (two_byte)
            out.append(char(id >> 8));
    }
    return out;
}

std::vector<int> devices_of(const HalfDuplexBatch::Batch &batch, bool two_byte)
{
    std::vector<int> out;
    for (const auto &r : batch.requests)
        if (r.two_byte_ids == two_byte && (out.empty() || out.back() != r.device_id))
            out.push_back(r.device_id);
    return out;
}

TEST(HalfDuplexBatch, AtMostThreeDevicesPerKindRoundRobin)
{
    HalfDuplexBatch b;
    for (int d : {5, 1, 4, 2, 3})
        b.add_one_byte_ids(d, hex("01"));
    b.add_two_byte_ids(9, hex("2c01"));
    auto first = b.take_batch();
    EXPECT_EQ(devices_of(first, false), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(devices_of(first, true), std::vector<int>{9});
    EXPECT_TRUE(b.has_pending());
    // Device 1 comes back, but the cursor serves 4 and 5 first.
    b.add_one_byte_ids(1, hex("02"));
    auto second = b.take_batch();
    EXPECT_EQ(devices_of(second, false), (std::vector<int>{4, 5, 1}));
    EXPECT_FALSE(b.has_pending());
    EXPECT_TRUE(b.take_batch().empty());
}

TEST(HalfDuplexBatch, IdsMergeWithoutRepeatsAndEveryIdIsAwaited)
{
    HalfDuplexBatch b;
    b.add_one_byte_ids(2, hex("030168"));
    b.add_one_byte_ids(2, hex("0103"));
    b.add_two_byte_ids(2, hex("2c0108012c01ff")); // 300, 264, 300 and a stray odd byte
    const auto batch = b.take_batch();
    ASSERT_EQ(batch.requests.size(), 2u);
    EXPECT_EQ(batch.requests[0], (HalfDuplexBatch::Request{2, false, hex("030168")}));
    EXPECT_EQ(batch.requests[1], (HalfDuplexBatch::Request{2, true, hex("2c010801")}));
    EXPECT_EQ(batch.awaited, (std::vector<HalfDuplexBatch::Awaited>{{2, 3}, {2, 1}, {2, 104}, {2, 300}, {2, 264}}));
}

struct ChunkCase {
    const char *name;
    bool two_byte;
    int count;
    std::vector<qsizetype> payload_sizes;
};

class Chunks : public ::testing::TestWithParam<ChunkCase> {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
};

TEST_P(Chunks, EveryRequestFitsOneFrame)
{
    const ChunkCase &c = GetParam();
    HalfDuplexBatch b;
    if (c.two_byte)
        b.add_two_byte_ids(7, ids_payload(256, c.count, true));
    else
        b.add_one_byte_ids(7, ids_payload(0, c.count, false));
    const auto batch = b.take_batch();
    std::vector<qsizetype> sizes;
    for (const auto &r : batch.requests) {
        sizes.push_back(r.payload.size());
        const QByteArray f = zvl_protocol::encode_packet(7, REQUEST, r.payload,
                                                         c.two_byte ? CommsProtocol::ZVL_V2 : CommsProtocol::ZVL);
        EXPECT_FALSE(f.isEmpty()) << "a request of " << r.payload.size() << " bytes does not fit a frame";
    }
    EXPECT_EQ(sizes, c.payload_sizes);
    EXPECT_EQ(batch.awaited.size(), size_t(c.count));
}

INSTANTIATE_TEST_SUITE_P(Limits, Chunks,
                         ::testing::Values(ChunkCase{"one_byte_58", false, 58, {58}},
                                           ChunkCase{"one_byte_60", false, 60, {58, 2}},
                                           ChunkCase{"one_byte_200", false, 200, {58, 58, 58, 26}},
                                           ChunkCase{"two_byte_28", true, 28, {56}},
                                           ChunkCase{"two_byte_30", true, 30, {56, 4}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the scheduler on a bus

// A bus of devices that answer each REQUEST when the test says so.
class HalfDuplexBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    void SetUp() override
    {
        qt_test_app();
        protocol.set_half_duplex_timeout(timeout);
    }

    // The frames of write n, decoded.
    std::vector<ZvlPacket> frames_of_write(size_t n) const
    {
        std::vector<ZvlPacket> out;
        for (const QByteArray &f : zvl_protocol::packet_splitter(transport.sent.at(n)).frames)
            out.push_back(parse_zvl_packet(f));
        return out;
    }
    // Devices asked for something in write n.
    std::set<int> requested_devices(size_t n) const
    {
        std::set<int> out;
        for (const auto &p : frames_of_write(n))
            if (p.packet_id == REQUEST)
                out.insert(p.device_id);
        return out;
    }
    void answer(int device, int packet) { transport.receive(encode_zvl_packet(device, packet, hex("01"))); }
    bool writes_reach(size_t n, std::chrono::milliseconds within = 1000ms)
    {
        return run_until([&] { return transport.sent.size() >= n; }, within);
    }

    // Long enough that a test passing through the time-out would notice.
    ZVLProtocol::Seconds timeout = 2s;
    LoopbackEnd transport;
    ZVLPacketProtocol protocol{&transport};
};

TEST_F(HalfDuplexBus, ThreeDevicesPerBatchAndTheNextBatchWhenAllHaveAnswered)
{
    protocol.set_half_duplex(true);
    for (int d = 1; d <= 5; ++d)
        protocol.send_packet(d, REQUEST, PacketValue::ints({MODE}));
    EXPECT_TRUE(transport.sent.empty()); // queued, not written by the caller
    ASSERT_TRUE(writes_reach(1));
    EXPECT_EQ(requested_devices(0), (std::set<int>{1, 2, 3}));

    answer(1, MODE);
    answer(2, MODE);
    run_for(20ms);
    EXPECT_EQ(transport.sent.size(), 1u); // device 3 has not answered yet

    // The last answer releases the devices left over, with nothing new queued.
    answer(3, MODE);
    ASSERT_TRUE(writes_reach(2, 500ms));
    EXPECT_EQ(requested_devices(1), (std::set<int>{4, 5}));
}

TEST_F(HalfDuplexBus, EveryRequestedIdMustAnswerOrTheBatchTimesOut)
{
    protocol.set_half_duplex_timeout(60ms);
    protocol.set_half_duplex(true);
    protocol.send_packet(1, REQUEST, PacketValue::ints({MODE, 104}));
    for (int d = 2; d <= 4; ++d)
        protocol.send_packet(d, REQUEST, PacketValue::ints({MODE}));
    ASSERT_TRUE(writes_reach(1));
    const auto written = std::chrono::steady_clock::now();
    for (int d = 1; d <= 3; ++d)
        answer(d, MODE); // 104 of device 1 never comes
    run_for(20ms);
    EXPECT_EQ(transport.sent.size(), 1u);
    ASSERT_TRUE(writes_reach(2, 1000ms));
    // Timers may fire a little early and the write came before `written`: well over the 20 ms above.
    EXPECT_GE(std::chrono::steady_clock::now() - written, 40ms);
    EXPECT_EQ(requested_devices(1), std::set<int>{4});
    // The first batch's waiters are gone; only the second batch's is there.
    EXPECT_EQ(protocol.callback_count(1, 104), 0u);
    EXPECT_EQ(protocol.callback_count(1, MODE), 0u);
    EXPECT_EQ(protocol.callback_count(4, MODE), 1u);
}

TEST_F(HalfDuplexBus, OtherPacketsGoOutInThePassWriteWithoutWaiting)
{
    protocol.set_half_duplex(true);
    protocol.send_packet(1, MODE, PacketValue::ints({2}));
    protocol.send_packet(1, REQUEST, PacketValue::ints({MODE}));
    protocol.send_packet(2, MODE, PacketValue::ints({3}));
    ASSERT_TRUE(writes_reach(1));
    const auto frames = frames_of_write(0);
    ASSERT_EQ(frames.size(), 3u); // one write for the whole pass
    EXPECT_EQ(frames[0].packet_id, MODE);
    EXPECT_EQ(frames[1].packet_id, MODE);
    EXPECT_EQ(frames[1].device_id, 2);
    EXPECT_EQ(frames[2].packet_id, REQUEST);
    // Bytes written directly pass the scheduler.
    protocol.send_bytes("raw");
    EXPECT_EQ(transport.sent.back(), QByteArray("raw"));
}

// A MODE (a stop, maybe) never waits behind ordinary traffic, and one that a newer MODE to the
// same device (or to all) replaced is never sent.
TEST_F(HalfDuplexBus, AModeGoesFirstAndReplacesAnOlderModeForTheSameDevice)
{
    constexpr int VELOCITY = int(PacketID::VELOCITY);
    protocol.set_half_duplex(true);
    protocol.send_packet(1, VELOCITY, PacketValue::floats({0.5f}));
    protocol.send_packet(1, MODE, PacketValue::ints({3}));
    protocol.send_packet(2, MODE, PacketValue::ints({3}));
    protocol.send_packet(1, MODE, PacketValue::ints({0}));   // replaces device 1's MODE 3
    protocol.send_packet(2, VELOCITY, PacketValue::floats({0.5f}));
    ASSERT_TRUE(writes_reach(1));
    auto frames = frames_of_write(0);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(std::pair(frames[0].device_id, frames[0].payload), std::pair(2, hex("03")));
    EXPECT_EQ(std::pair(frames[1].device_id, frames[1].payload), std::pair(1, hex("00")));
    EXPECT_EQ(frames[2].packet_id, VELOCITY);
    EXPECT_EQ(frames[3].packet_id, VELOCITY);

    // A MODE to every device replaces each device's MODE still queued.
    for (int d = 1; d <= 4; ++d)
        protocol.send_packet(d, REQUEST, PacketValue::ints({MODE}));
    ASSERT_TRUE(writes_reach(2));
    protocol.send_packet(1, MODE, PacketValue::ints({3}));
    protocol.send_packet(2, VELOCITY, PacketValue::floats({0.5f}));
    protocol.send_packet(255, MODE, PacketValue::ints({4}));
    for (int d = 1; d <= 3; ++d)
        answer(d, MODE);
    ASSERT_TRUE(writes_reach(3));
    frames = frames_of_write(2);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(std::pair(frames[0].device_id, frames[0].payload), std::pair(255, hex("04")));
    EXPECT_EQ(frames[1].packet_id, VELOCITY);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const ZvlPacket &f) { return f.packet_id == MODE; }), 1);
}

// A board that never answers one of its requests holds a batch for the whole wait; demands
// queued meanwhile still go out at their own pace (after the bus's turnaround), one frame per
// demand with its newest value, not as a burst of stale copies when the wait ends.
TEST_F(HalfDuplexBus, DemandsKeepTheirPaceWhileABatchWaitsForAReplyThatNeverComes)
{
    constexpr int VELOCITY = int(PacketID::VELOCITY);
    protocol.set_half_duplex(true); // the batch waits 2 s
    protocol.send_packet(1, REQUEST, PacketValue::ints({MODE}));
    ASSERT_TRUE(writes_reach(1));
    for (int period = 0; period < 5; ++period) {
        SCOPED_TRACE(period);
        // Two demands for the same joint before the scheduler gets to them: the newer one counts.
        protocol.send_packet(1, VELOCITY, PacketValue::floats({0.1f * float(period)}));
        protocol.send_packet(1, VELOCITY, PacketValue::floats({0.1f * float(period) + 0.05f}));
        ASSERT_TRUE(writes_reach(size_t(period) + 2, 40ms)) << "the demand waited for the batch";
        const auto frames = frames_of_write(size_t(period) + 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].packet_id, VELOCITY);
        EXPECT_EQ(frames[0].payload,
                  zvl_packet_values::encode_value(VELOCITY, PacketValue::floats({0.1f * float(period) + 0.05f})));
        run_for(50ms);
        EXPECT_EQ(transport.sent.size(), size_t(period) + 2) << "a stale copy went out after it";
    }
    // The unanswered request still holds the next batch until its wait is over.
    EXPECT_EQ(requested_devices(0), std::set<int>{1});
    for (size_t n = 1; n < transport.sent.size(); ++n)
        EXPECT_TRUE(requested_devices(n).empty());
}

TEST_F(HalfDuplexBus, TwoByteIdsAndOptionsSurviveTheQueueInEveryKind)
{
    protocol.set_protocol_type(CommsProtocol::ZVL_V2);
    protocol.set_half_duplex(true);
    protocol.send_packet(1, REQUEST, PacketValue::ints({MODE, 300}));
    protocol.send_packet(1, 300, PacketValue::ints({7}));
    ASSERT_TRUE(writes_reach(1));
    const auto frames = frames_of_write(0);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto &f : frames)
        EXPECT_EQ(f.option, TWO_BYTE_ID_OPTION) << f.packet_id;
    EXPECT_EQ(frames[0].packet_id, 300);
    EXPECT_EQ(frames[1].payload, QByteArray(1, char(MODE)));
    EXPECT_EQ(frames[2].payload, hex("2c01"));

    LoopbackEnd boards_side;
    ZVLPacketOptionProtocol boards(&boards_side);
    boards.set_half_duplex(true);
    boards.send_packet(1, MODE, PacketValue::ints({2}), PacketOption::IS_DEMAND);
    ASSERT_TRUE(run_until([&] { return !boards_side.sent.empty(); }));
    EXPECT_EQ(boards_side.sent[0], encode_zvl_packet(1, MODE, hex("02"), PacketOption::IS_DEMAND));
}

TEST_F(HalfDuplexBus, SwitchingOffSendsWhatIsStillQueued)
{
    protocol.set_half_duplex(true);
    for (int d = 1; d <= 4; ++d)
        protocol.send_packet(d, REQUEST, PacketValue::ints({MODE}));
    ASSERT_TRUE(writes_reach(1));
    protocol.send_packet(9, MODE, PacketValue::ints({1}));
    protocol.set_half_duplex(false);
    ASSERT_EQ(transport.sent.size(), 2u);
    std::set<int> devices;
    for (const auto &f : frames_of_write(1))
        devices.insert(f.device_id);
    EXPECT_EQ(devices, (std::set<int>{4, 9}));
    protocol.send_packet(5, MODE, PacketValue::ints({1})); // written at once again
    EXPECT_EQ(transport.sent.size(), 3u);
}

TEST_F(HalfDuplexBus, RequestAndWaitWorkThroughTheScheduler)
{
    transport.pass = [this](const QByteArray &bytes) {
        for (const QByteArray &f : zvl_protocol::packet_splitter(bytes).frames) {
            const auto p = parse_zvl_packet(f);
            if (p.packet_id == REQUEST)
                for (char id : p.payload)
                    QTimer::singleShot(1, [this, d = p.device_id, id] { answer(d, uint8_t(id)); });
        }
        return true;
    };
    protocol.set_half_duplex(true);
    EXPECT_EQ(QCoro::waitFor(protocol.request(6, MODE, 1s)), PacketValue::ints({1}));
}

// An idle scheduler sleeps until something is queued: it neither spins nor lets the queue wait.
TEST_F(HalfDuplexBus, IdleSchedulerWakesOnQueueingAndUsesNoProcessor)
{
    protocol.set_half_duplex(true);
    run_for(5ms);
    const auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return std::chrono::microseconds(u.ru_utime.tv_sec * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1000000 +
                                         u.ru_stime.tv_usec);
    };
    const auto before = cpu();
    run_for(150ms);
    EXPECT_LT(cpu() - before, 50ms);
    protocol.send_packet(1, MODE, PacketValue::ints({1}));
    EXPECT_TRUE(writes_reach(1, 100ms));
}

TEST_F(HalfDuplexBus, SchedulerFollowsTheTransport)
{
    protocol.set_connection(nullptr);
    protocol.set_half_duplex(true);
    protocol.send_packet(1, REQUEST, PacketValue::ints({MODE}));
    run_for(10ms);
    LoopbackEnd other;
    protocol.set_connection(&other);
    ASSERT_TRUE(run_until([&] { return !other.sent.empty(); }));
    EXPECT_TRUE(transport.sent.empty());
}

} // namespace
