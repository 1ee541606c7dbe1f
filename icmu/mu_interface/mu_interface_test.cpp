/*
 * Runs the C interface end to end on synthetic captures whose injected errors are known, so the
 * expected registers, log texts and margins can be stated in advance. The helpers wrap the handles
 * in owning pointers and repeat the usual order of calls: create, set periods and registers,
 * analyse, adjust, read back. Analog tests go through analogStep; the log, nonius and refusal
 * tests call the interface directly. A calibration object carries state from one call to the next,
 * so the order of the calls in a test matters.
 */
#include "icmu/mu_interface/mu_interface.h"

#include "icmu/mu_interface/register_scaling.h"
#include "icmu/testing/synthetic_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using mu::kDegree;
using Registers = icmu_sim::Registers;

// The handles are opaque, so they go back to the library's own delete functions instead of a plain
// delete. unique_ptr skips the deleter for null, which is why the refusal test calls both
// functions with null itself.
struct CalibrationDeleter {
    void operator()(MU_Calibration *c) const { MU_Calibration_delete(c); }
};
struct ResultDeleter {
    void operator()(MU_CalibrationAnalyzeResult *r) const { MU_CalibrationAnalyzeResult_delete(r); }
};
using Calibration = std::unique_ptr<MU_Calibration, CalibrationDeleter>;
using Result = std::unique_ptr<MU_CalibrationAnalyzeResult, ResultDeleter>;

// The capture's encoder must use the same period count and registers as given here, because the
// analysis works relative to them. Left out, the registers are all zero.
Calibration makeCalibration(int masterPeriods, const Registers &master = {}, const Registers &nonius = {})
{
    Calibration c(MU_createCalibration(0x01));
    EXPECT_EQ(MU_Calibration_preconfigureNumberOfMasterPeriods(c.get(), masterPeriods), MU_OK);
    EXPECT_EQ(MU_Calibration_setCurrentAnalogTrackAdjustments(c.get(), master.data(), nonius.data()), MU_OK);
    return c;
}

Result analyze(MU_Calibration *c, const icmu_sim::Capture &capture)
{
    // Only the master's length is passed on, so the capture must hold as many nonius samples as
    // master samples.
    return Result(MU_Calibration_analyzeRawData(c, capture.master.data(), capture.nonius.data(), capture.master.size()));
}

std::pair<bool, std::string> verdict(MU_Calibration *c, MU_CalibrationAnalyzeResult *r)
{
    char message[1024];
    // Detail 7 sets every documented bit, so the text carries both the reasons and the measured
    // errors. Building a string from the buffer relies on the interface terminating the message
    // even when it cuts it.
    const bool adjustable = MU_Calibration_isAnalogAnalyzeResultAdjustable(c, r, message, sizeof message, 7) != 0;
    return {adjustable, message};
}

std::string analysisLog(MU_CalibrationAnalyzeResult *r)
{
    // A null buffer asks for the length alone. The second call needs one byte more for the
    // terminator, as the text is cut to size - 1, and the final resize drops that byte again.
    const std::size_t length = MU_Calibration_getAnalyzeResultLog(r, nullptr, 0, 7);
    std::string text(length + 1, '\0');
    EXPECT_EQ(MU_Calibration_getAnalyzeResultLog(r, text.data(), text.size(), 7), length);
    text.resize(length);
    return text;
}

struct Adjusted {
    Registers master{};
    Registers nonius{};
    std::array<double, 4> relativeMaster{};
    std::array<double, 4> relativeNonius{};
    bool adjustable = false;
    std::string message;
};

// One analog step as the bridge runs it: analyse, adjust, read the new values and the verdict.
Adjusted analogStep(const icmu_sim::Encoder &encoder, const icmu_sim::Motion &motion)
{
    // The calibration starts from the very registers the simulated encoder applies, so a second
    // step corrects what is left over instead of starting afresh.
    Calibration c = makeCalibration(encoder.masterPeriods, encoder.master.registers, encoder.nonius.registers);
    Result r = analyze(c.get(), icmu_sim::capture(encoder, motion));
    EXPECT_TRUE(r);
    Adjusted out;
    // Adjusting has to come before the two track getters: they read the calibration object, which
    // holds the old registers until then. The relative adjustments come from the result and don't
    // depend on this call.
    EXPECT_EQ(MU_Calibration_adjustAnalogByAnalyzeResult(c.get(), r.get()), MU_OK);
    MU_Calibration_getAnalogMasterTrackAdjustments(c.get(), out.master.data());
    MU_Calibration_getAnalogNoniusTrackAdjustments(c.get(), out.nonius.data());
    MU_Calibration_getRelativeMasterTrackAdjustments(r.get(), out.relativeMaster.data());
    MU_Calibration_getRelativeNoniusTrackAdjustments(r.get(), out.relativeNonius.data());
    std::tie(out.adjustable, out.message) = verdict(c.get(), r.get());
    return out;
}

// Raw field values are decoded to signed steps first, so that a difference between two of them
// counts register steps.
int code(const mu::RegisterScaling &s, uint8_t raw) { return s.decode(raw); }

void expectNear(const Registers &got, const Registers &want, int steps)
{
    EXPECT_NEAR(code(mu::kCosineGain, got[mu::GX]), code(mu::kCosineGain, want[mu::GX]), steps);
    EXPECT_NEAR(code(mu::kSineOffset, got[mu::VOSS]), code(mu::kSineOffset, want[mu::VOSS]), steps);
    EXPECT_NEAR(code(mu::kCosineOffset, got[mu::VOSC]), code(mu::kCosineOffset, want[mu::VOSC]), steps);
    // The range must match exactly, because PH counts steps of the range PHR picks; with different
    // ranges the fine codes below could not be compared.
    EXPECT_EQ(got[mu::PHR], want[mu::PHR]);
    EXPECT_NEAR(code(mu::kPhaseFine, got[mu::PH]), code(mu::kPhaseFine, want[mu::PH]), steps);
}

struct AnalogCase {
    const char *name;
    int masterPeriods;
    mu::TrackErrors master;
    mu::TrackErrors nonius;
    int direction;
};

class AnalogCalibration : public ::testing::TestWithParam<AnalogCase> {};

// The registers found cancel the injected errors to within a step, and a second capture with them
// written asks for less than one more step on every register.
TEST_P(AnalogCalibration, ConvergesOnTheRegistersThatCancelTheErrors)
{
    const AnalogCase &c = GetParam();
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = c.masterPeriods;
    encoder.master.errors = c.master;
    encoder.nonius.errors = c.nonius;
    // A little eccentricity and noise keep the signals from being ideal, so the fit has to find
    // the errors among disturbances it cannot cancel.
    encoder.master.eccentricity = 0.001;
    encoder.noise = 0.002;
    icmu_sim::Motion motion;
    motion.direction = c.direction;

    const Adjusted first = analogStep(encoder, motion);
    EXPECT_TRUE(first.adjustable) << first.message;
    expectNear(first.master, icmu_sim::cancellingRegisters(c.master), 1);
    expectNear(first.nonius, icmu_sim::cancellingRegisters(c.nonius), 1);
    // Relative adjustments are the change in register steps.
    EXPECT_NEAR(first.relativeMaster[1], code(mu::kSineOffset, first.master[mu::VOSS]), 0.5);
    // Index 2 is the cosine offset and index 1 above the sine offset. The relative value is an
    // unrounded double while the register holds a whole step, hence the tolerance of half a step.
    EXPECT_NEAR(first.relativeNonius[2], code(mu::kCosineOffset, first.nonius[mu::VOSC]), 0.5);

    // The second pass measures with the found registers in place. Another noise seed and the
    // opposite direction show that the result isn't tied to one capture.
    encoder.master.registers = first.master;
    encoder.nonius.registers = first.nonius;
    encoder.seed = 2;
    motion.direction = -c.direction;
    const Adjusted second = analogStep(encoder, motion);
    EXPECT_TRUE(second.adjustable) << second.message;
    for (double step : second.relativeMaster)
        EXPECT_LT(std::abs(step), 1.0);
    for (double step : second.relativeNonius)
        EXPECT_LT(std::abs(step), 1.0);
}

// The first two cases keep the phase error within 2.5 degrees, while the third goes to 6 and -9
// degrees. The name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoders, AnalogCalibration,
    ::testing::Values(AnalogCase{"Forward16", 16, {0.02, -0.015, 0.03, 1.5 * kDegree}, {-0.01, 0.03, -0.02, -2.0 * kDegree}, +1},
                      AnalogCase{"Backward32", 32, {-0.04, 0.01, -0.05, -2.5 * kDegree}, {0.03, -0.02, 0.04, 1.0 * kDegree}, -1},
                      AnalogCase{"CoarsePhase64", 64, {0.01, 0.01, 0.01, 6.0 * kDegree}, {0.01, -0.01, 0.0, -9.0 * kDegree}, +1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnalogVerdict, ValuesBeyondTheRegisterRangeAreClippedAndNotAdjustable)
{
    icmu_sim::Encoder encoder;
    encoder.master.errors = {0.1, 0.0, 0.0, 0.0};  // 80 steps of VOSS, the register holds -64..63
    const Adjusted a = analogStep(encoder, icmu_sim::Motion{});
    EXPECT_FALSE(a.adjustable);
    EXPECT_NE(a.message.find("VOSS_M needs -80, beyond its range -64..63"), std::string::npos) << a.message;
    // The clipped register stops at the end of the range nearest to the wanted value: 64 of the 80
    // steps are cancelled, and 16 steps, or 0.02 of the injected 0.1, remain.
    EXPECT_EQ(code(mu::kSineOffset, a.master[mu::VOSS]), -64);
}

TEST(AnalogVerdict, AnUnanalysableTrackKeepsItsRegistersAndSaysWhy)
{
    icmu_sim::Encoder encoder;
    // Values other than zero, so that registers left alone can be told from registers that were
    // cleared.
    encoder.master.registers = {5, 6, 7, 8, 0};
    icmu_sim::Motion motion;
    // A twentieth of a turn is too little to fit. analogStep still expects the adjust call to
    // return MU_OK, so an unanalysed track is not an error there.
    motion.turns = 0.05;
    const Adjusted a = analogStep(encoder, motion);
    EXPECT_FALSE(a.adjustable);
    EXPECT_NE(a.message.find("Master track not analysed: too little motion"), std::string::npos) << a.message;
    EXPECT_EQ(a.master, encoder.master.registers);
    EXPECT_EQ(a.relativeMaster, (std::array<double, 4>{}));
}

TEST(AnalyzeResultLog, LengthFirstThenTextAndShortBuffersAreCutAndTerminated)
{
    icmu_sim::Encoder encoder;
    encoder.master.errors = {0.01, 0.0, 0.0, 0.0};
    Calibration c = makeCalibration(32);
    Result r = analyze(c.get(), icmu_sim::capture(encoder, icmu_sim::Motion{}));
    const std::string log = analysisLog(r.get());
    // rfind with position 0 matches only at the start, so the summary must open the log. The
    // injected 0.01 shows up below as +1.000 %.
    EXPECT_EQ(log.rfind("Capture: 5000 sample pairs, 32 master periods, chip revision 0x01\n", 0), 0u) << log;
    EXPECT_NE(log.find("Master track: 5000 samples"), std::string::npos);
    EXPECT_NE(log.find("sine offset     +1.000 %"), std::string::npos) << log;
    EXPECT_NE(log.find("Nonius: disagreement"), std::string::npos);

    char small[8];
    // Filled with x so that a missing terminator would show: 8 bytes must end up as 7 characters
    // and a zero, while the return value is still the full length.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(MU_Calibration_getAnalyzeResultLog(r.get(), small, sizeof small, 7), log.size());
    EXPECT_STREQ(small, log.substr(0, 7).c_str());
    // Detail picks the parts.
    const std::size_t summaryOnly = MU_Calibration_getAnalyzeResultLog(r.get(), nullptr, 0, 1);
    EXPECT_LT(summaryOnly, log.size());
}

TEST(NoniusThroughTheInterface, InstallingTheOptimisedTableImprovesTheMargin)
{
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = 32;
    encoder.nonius.offset = 0.004;
    encoder.master.eccentricity = 0.0003;
    encoder.nonius.eccentricity = 0.0006;
    encoder.noise = 0.001;
    // One capture serves both analyses, so a change in the margin can only come from the installed
    // table.
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, icmu_sim::Motion{});
    Calibration c = makeCalibration(32);

    Result first = analyze(c.get(), capture);
    std::array<uint8_t, MU_NONIUS_TABLE_SIZE> table{};
    ASSERT_EQ(MU_Calibration_getOptimizedNoniusTrackOffsetTable(first.get(), table.data()), MU_OK);
    ASSERT_EQ(MU_Calibration_setCurrentNoniusTrackOffsetTable(c.get(), table.data()), MU_OK);
    Result second = analyze(c.get(), capture);

    const int32_t n = MU_Calibration_numberOfNoniusCurveSamples(second.get());
    ASSERT_EQ(n, int32_t(capture.master.size()));
    const std::vector<int32_t> error(MU_Calibration_noniusPhaseError(second.get()), MU_Calibration_noniusPhaseError(second.get()) + n);
    const std::vector<int32_t> margin(MU_Calibration_noniusPhaseMargin(second.get()), MU_Calibration_noniusPhaseMargin(second.get()) + n);
    EXPECT_NE(error, margin);
    // The margin swings both ways around zero, so the worst case is the larger distance on either
    // side.
    auto worst = [](MU_CalibrationAnalyzeResult *r) {
        return std::max(-MU_Calibration_noniusPhaseMarginMin(r), MU_Calibration_noniusPhaseMarginMax(r));
    };
    // With 32 master periods half a period is 2^(13 - 5) = 256 steps. Integer division makes the
    // limits 76 steps before the table is installed and 30 after.
    EXPECT_GT(worst(first.get()), 256 * 30 / 100);
    EXPECT_LT(worst(second.get()), 256 * 12 / 100);

    std::array<uint8_t, MU_NONIUS_PARAMETER_COUNT> parameters{};
    ASSERT_EQ(MU_getNoniusTrackOffsetTableParameters(table.data(), parameters.data()), MU_OK);
    for (uint8_t p : parameters)
        EXPECT_LE(p, 15);
}

TEST(InterfaceRefusals, NullsAndBadValuesAreAnsweredNotFollowed)
{
    EXPECT_EQ(MU_Calibration_preconfigureNumberOfMasterPeriods(nullptr, 32), MU_ERR_NULL);
    Calibration c(MU_createCalibration(0));
    // The values 8 and 256 lie one doubling outside the supported range, and 48 lies inside it
    // without being a power of two.
    for (int periods : {0, 8, 48, 256, -16})
        EXPECT_EQ(MU_Calibration_preconfigureNumberOfMasterPeriods(c.get(), periods), MU_ERR_ARGUMENT) << periods;
    EXPECT_EQ(MU_Calibration_setCurrentAnalogTrackAdjustments(c.get(), nullptr, nullptr), MU_ERR_NULL);
    EXPECT_EQ(MU_Calibration_analyzeRawData(nullptr, nullptr, nullptr, 10), nullptr);
    EXPECT_EQ(MU_Calibration_adjustAnalogByAnalyzeResult(c.get(), nullptr), MU_ERR_NULL);
    char message[16];
    EXPECT_EQ(MU_Calibration_isAnalogAnalyzeResultAdjustable(c.get(), nullptr, message, sizeof message, 7), 0);
    // Even without a result a reason is written, long enough to fill the 16 bytes: 15 characters
    // and the terminator.
    EXPECT_EQ(std::strlen(message), sizeof message - 1);
    EXPECT_EQ(MU_Calibration_getAnalyzeResultLog(nullptr, nullptr, 0, 7), 0u);
    EXPECT_EQ(MU_Calibration_noniusPhaseError(nullptr), nullptr);
    EXPECT_EQ(MU_Calibration_numberOfNoniusCurveSamples(nullptr), 0);
    // The first byte of a table is its format number, which must be 1, so a table of zeros is
    // refused.
    const uint8_t foreign[MU_NONIUS_TABLE_SIZE] = {};
    EXPECT_EQ(MU_Calibration_setCurrentNoniusTrackOffsetTable(c.get(), foreign), MU_ERR_ARGUMENT);
    uint8_t parameters[MU_NONIUS_PARAMETER_COUNT];
    EXPECT_EQ(MU_getNoniusTrackOffsetTableParameters(foreign, parameters), MU_ERR_ARGUMENT);
    MU_Calibration_delete(nullptr);
    MU_CalibrationAnalyzeResult_delete(nullptr);

    // Null sample arrays count as no samples: a result that says it could not analyse them.
    Result r(MU_Calibration_analyzeRawData(c.get(), nullptr, nullptr, 1000));
    ASSERT_TRUE(r);
    EXPECT_EQ(MU_Calibration_numberOfNoniusCurveSamples(r.get()), 0);
}

} // namespace
