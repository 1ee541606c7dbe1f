// Time of one calibration bridge call on the largest capture the factory takes (25,000 sample
// pairs): the analog step runs twice and the nonius step once per calibration iteration.
#include "icmu/phasefit/phasefit.h"
#include "icmu/testing/synthetic_encoder.h"

#include "checked_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

icmu_sim::Capture largestCapture()
{
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = 32;
    encoder.master.errors = {0.02, -0.015, 0.03, 0.03};
    encoder.nonius.errors = {-0.01, 0.02, -0.02, -0.02};
    encoder.nonius.offset = 0.003;
    encoder.noise = 0.001;
    icmu_sim::Motion motion;
    motion.samples = 25000;
    motion.turns = 3.0;
    return icmu_sim::capture(encoder, motion);
}

void BM_AnalogCalibration(benchmark::State &state)
{
    const icmu_sim::Capture c = largestCapture();
    const int32_t registers[5] = {};
    PhasefitAnalogResult result;
    char error[256];
    for (auto _ : state) {
        const int status = getAnalogCalibration(registers, 5, registers, 5, c.master.data(), c.master.size(),
                                                c.nonius.data(), c.nonius.size(), 32, 0, "", &result, error, sizeof error);
        benchmark::DoNotOptimize(status);
        if (status != PHASEFIT_OK) {
            state.SkipWithError(error);
            break;
        }
    }
}
BENCHMARK(BM_AnalogCalibration)->Unit(benchmark::kMillisecond);

void BM_NoniusCalibration(benchmark::State &state)
{
    const icmu_sim::Capture c = largestCapture();
    std::vector<int32_t> error(c.master.size());
    std::vector<int32_t> margin(c.master.size());
    char text[256];
    for (auto _ : state) {
        PhasefitNoniusResult result{};
        result.phaseError = error.data();
        result.phaseMargin = margin.data();
        result.curveCapacity = error.size();
        const int status = getNoniusCalibration(c.master.data(), c.master.size(), c.nonius.data(), c.nonius.size(), 32,
                                                0, "", &result, text, sizeof text);
        benchmark::DoNotOptimize(status);
        if (status != PHASEFIT_OK) {
            state.SkipWithError(text);
            break;
        }
    }
}
BENCHMARK(BM_NoniusCalibration)->Unit(benchmark::kMillisecond);

} // namespace

HC_CHECKED_BENCHMARK_MAIN()
