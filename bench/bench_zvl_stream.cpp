// Received-stream throughput: a long stream of mixed device frames split and parsed the way a
// packet protocol does it, through the codec library binding. Target: 2 million frames per second
// on one core.
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"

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

BENCHMARK(BM_SplitAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
