// Frames per second through the codec library's encoder and decoder.
#include "hs1_drivers.h"

#include "checked_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// A payload of that length whose bytes all differ from their neighbours.
static std::vector<uint8_t> test_payload(uint8_t length)
{
    std::vector<uint8_t> payload(length);
    // The cast wraps modulo 256: the values run 1, 38, 75 and so on, and index 7 gives 260, stored
    // as 4. As 37 is odd, no value repeats within the 255 bytes a payload can have.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 37 + 1);
    return payload;
}

static void BM_Encode(benchmark::State &state)
{
    // The argument must stay at or below 251, so that adding 4 still fits in a uint8_t.
    const auto payload_len = uint8_t(state.range(0));
    const std::vector<uint8_t> payload = test_payload(payload_len);
    packet_t p{};
    // One checked call before timing, so that a failing encoder is reported as an error and not as
    // a speed.
    if (coms_encodePacket(&p, 3, 42, uint8_t(payload_len + 4), payload.data(), 0) != COMS_OK || p.length == 0) {
        state.SkipWithError("the codec did not encode the frame");
        return;
    }
    for (auto _ : state) {
        // The packet is reused, so this field is put back to the zero it had for the checked call.
        p.useOption = 0;
        benchmark::DoNotOptimize(coms_encodePacket(&p, 3, 42, uint8_t(payload_len + 4), payload.data(), 0));
        // Makes the compiler treat the packet's bytes as read, so the writes to it are not
        // dropped.
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

static void BM_Decode(benchmark::State &state)
{
    const auto payload_len = uint8_t(state.range(0));
    const std::vector<uint8_t> payload = test_payload(payload_len);
    packet_t p{};
    coms_encodePacket(&p, 3, 42, uint8_t(payload_len + 4), payload.data(), 0);
    // Copied out before decoding, which is handed the same packet to fill.
    const std::vector<uint8_t> frame(p.transmitData, p.transmitData + p.length);
    uint8_t work[64];
    std::memcpy(work, frame.data(), frame.size());
    if (coms_decodePacket(&p, work, uint8_t(frame.size())) != COMS_OK || p.address != 3 || p.code != 42) {
        state.SkipWithError("the codec did not decode its own frame");
        return;
    }
    for (auto _ : state) {
        // The decoder works in its input buffer, so each pass decodes a fresh copy.
        std::memcpy(work, frame.data(), frame.size());
        benchmark::DoNotOptimize(coms_decodePacket(&p, work, uint8_t(frame.size())));
        benchmark::ClobberMemory();
    }
    // The rate divides the passes by the measured time: 1,000,000 passes in 0.5 s give 2,000,000
    // frames/s.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Encode)->Arg(0)->Arg(4)->Arg(16)->Arg(58);
BENCHMARK(BM_Decode)->Arg(0)->Arg(4)->Arg(16)->Arg(58);
HC_CHECKED_BENCHMARK_MAIN()
