// Received-stream throughput: a long stream of mixed device frames split and parsed the way a
// packet protocol does it, through the codec library binding. Target: 2 million frames per second
// on one core.
// A peer streaming datagrams without any frame end, through the station's packet protocol: the
// cost must stay linear in the bytes, far above the 7 MB/s such a peer can send on a link.
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "loopback_transport.h"

#include "checked_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

struct Stream {
    QByteArray bytes;
    qsizetype frames = 0;
};

// Frames as a bus carries them: mostly short float replies, some long parameter frames, some
// two-byte ids and frames with an option byte.
const Stream &mixed_stream()
{
    static const Stream s = [] {
        use_built_codec_library();
        Stream out;
        std::mt19937 rng(1);
        while (out.bytes.size() < (1 << 20)) {
            const int device = int(rng() % 8) + 1;
            const unsigned pick = rng() % 10;
            QByteArray payload(pick < 6 ? 4 : pick < 8 ? 8 : qsizetype(rng() % 50), '\0');
            for (char &c : payload)
                c = char(rng());
            QByteArray frame;
            if (pick == 8)
                frame = zvl_packet_functions::encode_zvl_packet(device, 256 + int(rng() % 100), payload.first(std::min<qsizetype>(payload.size(), 57)), TWO_BYTE_ID_OPTION);
            else if (pick == 9)
                frame = zvl_packet_functions::encode_zvl_packet(device, int(rng() % 256), payload.first(std::min<qsizetype>(payload.size(), 57)), PacketOption::FWD_ALLOW);
            else
                frame = zvl_packet_functions::encode_zvl_packet(device, int(rng() % 256), payload);
            out.bytes += frame;
            ++out.frames;
        }
        return out;
    }();
    return s;
}

// What a transport hands over: chunks of a few kilobytes, frames cut at chunk ends. Each frame
// goes to `on_frame`, which says whether it decoded.
constexpr qsizetype chunk_size = 4096;

template <typename OnFrame>
void run(benchmark::State &state, OnFrame on_frame)
{
    const Stream &s = mixed_stream();
    int64_t frames = 0;
    for (auto _ : state) {
        QByteArray remainder;
        for (qsizetype at = 0; at < s.bytes.size(); at += chunk_size) {
            const QByteArrayView chunk = QByteArrayView(s.bytes).sliced(at, std::min(chunk_size, s.bytes.size() - at));
            remainder.append(chunk);
            zvl_protocol::SplitResult r = zvl_protocol::packet_splitter(remainder);
            remainder = std::move(r.remainder);
            for (const QByteArray &f : r.frames)
                if (!f.isEmpty() && on_frame(f))
                    ++frames;
        }
    }
    if (frames != int64_t(state.iterations()) * s.frames)
        state.SkipWithError("not every frame was parsed");
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_SplitAndParse(benchmark::State &state)
{
    run(state, [](const QByteArray &f) {
        const zvl_protocol::ParsedPacket p = zvl_protocol::parse_packet(f);
        benchmark::DoNotOptimize(p.payload.constData());
        return !p.is_empty();
    });
}

} // namespace

// 1,400-byte datagrams without a zero byte, then one valid frame, into a packet protocol.
void BM_TerminatorFreeStream(benchmark::State &state)
{
    use_built_codec_library();
    LoopbackEnd transport;
    ZVLPacketProtocol protocol(&transport);
    int64_t frames = 0;
    protocol.add_packet_callback(255, 4095, [&](int, int, const PacketValue &) { ++frames; });
    const QByteArray datagram(1400, '\x5A');
    const QByteArray frame = zvl_packet_functions::encode_zvl_packet(1, 2, QByteArray(4, '\1'));
    constexpr int DATAGRAMS = 5000; // one second of the stream at 7 MB/s
    for (auto _ : state) {
        for (int i = 0; i < DATAGRAMS; ++i)
            transport.receive(datagram);
        transport.receive(frame);
    }
    if (frames != int64_t(state.iterations()))
        state.SkipWithError("the frame after the stream was not read");
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * DATAGRAMS * datagram.size() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SplitAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminatorFreeStream)->Unit(benchmark::kMillisecond);
HC_CHECKED_BENCHMARK_MAIN()
