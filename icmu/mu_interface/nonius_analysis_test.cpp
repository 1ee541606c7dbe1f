/*
 * Runs the nonius analysis on captures from a synthetic encoder and compares the proposed offset
 * table with the disagreement computed directly from the encoder's parameters. Two tests analyse
 * the same capture twice, first with an empty table and then with the table the first run
 * proposed, so the second margin shows what the table gains. The others cover a partial turn,
 * distorted tracks, an empty capture, the byte form of the table and the scale of the error
 * curves.
 */
#include "icmu/mu_interface/nonius_analysis.h"

#include "icmu/testing/synthetic_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The larger excursion to either side, in percent of half a master period. With scale 256,
// marginMin -64 and marginMax 32 it gives 25.
double worst(const mu::NoniusAnalysis &a) { return std::max(-a.marginMin, a.marginMax) * 100.0 / a.scale; }

// The disagreement the encoder stand-in produces at a turn position, in master periods.
double modelDisagreement(const icmu_sim::Encoder &e, double turn)
{
    const int m = e.masterPeriods;
    auto seen = [&](const icmu_sim::Track &t) { return t.eccentricity / kTwoPi * std::sin(kTwoPi * turn + t.eccentricityPhase); };
    // Weighting the master angle by m - 1 and the nonius angle by m cancels the turn itself and
    // leaves only what the tracks see differently. The rounding then folds the result into half a
    // period either way: 0.55 becomes -0.45.
    const double d = double(m) * (m - 1) * (seen(e.master) - seen(e.nonius)) + (m - 1) * e.master.offset - m * e.nonius.offset;
    return d - std::round(d);
}

// A joint whose nonius track sits off the master track and whose tracks see the magnet's
// eccentricity differently: the disagreement has a constant part and a once-per-turn part.
icmu_sim::Encoder misalignedEncoder(int masterPeriods)
{
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = masterPeriods;
    encoder.nonius.offset = 0.128 / masterPeriods;
    // 992 is 32 * 31, so m * (m - 1) times this value is 0.2976 for every period count. With the
    // nonius eccentricity twice as large and 0.7 rad apart, the disagreement swings by about 0.066
    // period around the constant -0.128 from the nonius offset.
    encoder.master.eccentricity = 0.3 * 992.0 / (masterPeriods * (masterPeriods - 1)) * 1e-3;
    encoder.nonius.eccentricity = 2.0 * encoder.master.eccentricity;
    encoder.nonius.eccentricityPhase = 0.7;
    // Track noise reaches the disagreement multiplied by the period count, so finer tracks need
    // quieter signals for the same margin.
    encoder.noise = 0.032 / masterPeriods;
    return encoder;
}

class NoniusTableOptimisation : public ::testing::TestWithParam<int> {};

TEST_P(NoniusTableOptimisation, CentresTheDisagreementAndImprovesTheMargin)
{
    const icmu_sim::Encoder encoder = misalignedEncoder(GetParam());
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, icmu_sim::Motion{});

    const mu::NoniusAnalysis first = mu::analyzeNonius(capture.master, capture.nonius, encoder.masterPeriods, {});
    EXPECT_EQ(first.scale, mu::trackErrorScale(encoder.masterPeriods));
    EXPECT_EQ(first.sectionsCovered, mu::kNoniusSections);
    EXPECT_TRUE(first.problems.empty());
    // The disagreement runs from about -0.194 to -0.062 period, so without a table the worst value
    // lies near 39 % of half a period.
    EXPECT_GT(worst(first), 30.0);

    for (int s = 0; s < mu::kNoniusSections; ++s) {
        const double centre = modelDisagreement(encoder, (s + 0.5) / mu::kNoniusSections);
        // Section offsets come in steps of 1/64 period, so rounding alone can account for 0.008 of
        // the tolerance.
        EXPECT_NEAR(first.optimized.offset(s), centre, 0.02) << "section " << s;
    }

    const mu::NoniusAnalysis second =
        mu::analyzeNonius(capture.master, capture.nonius, encoder.masterPeriods, first.optimized);
    EXPECT_LT(worst(second), 12.0);
    // The raw disagreement does not depend on the table; only the margin does.
    EXPECT_EQ(second.phaseError, first.phaseError);
    // The first run had an empty table, so nothing was subtracted and the two curves must be
    // identical.
    EXPECT_EQ(first.phaseMargin, first.phaseError);
    // The proposal must depend on the raw disagreement alone: analysing again with the table
    // installed has to reproduce it, not a correction to it.
    EXPECT_EQ(second.optimized.toBytes(), first.optimized.toBytes());
}

INSTANTIATE_TEST_SUITE_P(MasterPeriods, NoniusTableOptimisation, ::testing::Values(16, 32, 64, 128));

TEST(NoniusAnalysis, CurvesFollowTheReferenceAngleAndStayWithinTheScale)
{
    icmu_sim::Encoder encoder = misalignedEncoder(128);
    // The constant part becomes -0.49 period, and the swing of about 0.066 carries it past -0.5,
    // where the values reappear near +0.5.
    encoder.nonius.offset = 0.49 / 128;  // disagreement near the wrap at half a period
    icmu_sim::Motion motion;
    motion.direction = -1;
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, motion);
    const mu::NoniusAnalysis first = mu::analyzeNonius(capture.master, capture.nonius, 128, {});
    ASSERT_EQ(first.phaseError.size(), motion.samples);
    // 128 periods give t = 7, hence 1 << (13 - 7) = 64 steps for half a period.
    EXPECT_EQ(first.scale, 64);
    for (int32_t v : first.phaseError) {
        ASSERT_LE(v, 64);
        ASSERT_GE(v, -64);
    }
    // A range that straddles the wrap is still centred in one piece.
    const mu::NoniusAnalysis second = mu::analyzeNonius(capture.master, capture.nonius, 128, first.optimized);
    EXPECT_LT(worst(second), 15.0);
}

TEST(NoniusAnalysis, PartialTurnIsNotedAndMissingSectionsAreInterpolated)
{
    const icmu_sim::Encoder encoder = misalignedEncoder(32);
    icmu_sim::Motion motion;
    motion.startTurn = 0.0;
    // Half a turn spans about 7.5 of the 15 sections. The loop below relies on the covered
    // sections being the first ones, without gaps.
    motion.turns = 0.5;
    motion.speedRipple = 0.0;
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, motion);
    const mu::NoniusAnalysis a = mu::analyzeNonius(capture.master, capture.nonius, 32, {});
    EXPECT_LT(a.sectionsCovered, mu::kNoniusSections);
    ASSERT_FALSE(a.problems.empty());
    EXPECT_NE(a.problems[0].find("sections of the turn"), std::string::npos) << a.problems[0];
    const double coveredEnd = a.optimized.offset(a.sectionsCovered - 1);
    const double coveredStart = a.optimized.offset(0);
    for (int s = a.sectionsCovered; s < mu::kNoniusSections; ++s) {
        const double value = a.optimized.offset(s);
        // An interpolated offset must lie between those at the two ends of the covered range; one
        // fine step of 1/64 period allows for rounding.
        EXPECT_GE(value, std::min(coveredStart, coveredEnd) - 1.0 / 64);
        EXPECT_LE(value, std::max(coveredStart, coveredEnd) + 1.0 / 64);
    }
}

TEST(NoniusAnalysis, UncalibratedTracksAreNotedAsBeyondAnyTable)
{
    icmu_sim::Encoder encoder = misalignedEncoder(32);
    // An offset of 0.03 shifts the track angle by up to 0.03 rad, or 0.0048 period, which the
    // factor 31 turns into 0.15 period of disagreement. It repeats with every track period, while
    // one section spans about two periods, so a single offset per section cannot follow it.
    encoder.master.errors = {0.03, -0.02, 0.03, 2.0 * mu::kDegree};
    encoder.nonius.errors = {-0.02, 0.03, -0.03, -2.0 * mu::kDegree};
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, icmu_sim::Motion{});
    const mu::NoniusAnalysis a = mu::analyzeNonius(capture.master, capture.nonius, 32, {});
    ASSERT_FALSE(a.problems.empty());
    EXPECT_NE(a.problems[0].find("calibrate the analog tracks first"), std::string::npos) << a.problems[0];
}

TEST(NoniusAnalysis, NoSamplesGiveAnEmptyAnalysis)
{
    const mu::NoniusAnalysis a = mu::analyzeNonius({}, {}, 16, {});
    EXPECT_TRUE(a.phaseError.empty());
    EXPECT_EQ(a.marginMax, 0);
    EXPECT_EQ(a.optimized.parameters(), (std::array<uint8_t, 16>{}));
    ASSERT_EQ(a.problems.size(), 1u);
    EXPECT_EQ(a.problems[0], "no samples");
}

TEST(NoniusTable, BytesRoundTripAndForeignBytesAreRefused)
{
    mu::NoniusTable table;
    table.base = 9;
    for (int s = 0; s < mu::kNoniusSections; ++s)
        table.sections[std::size_t(s)] = uint8_t(s);
    const auto bytes = table.toBytes();
    const auto back = mu::NoniusTable::fromBytes(bytes.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parameters(), table.parameters());
    EXPECT_EQ(table.parameters()[0], 9);
    // SPO_BASE 9 is 9/16 period; SPO_14 = 14 is -2 in four-bit two's complement, -2/64 period;
    // the sum is a phase, read as -0.5 .. 0.5 period.
    EXPECT_DOUBLE_EQ(table.offset(14), 9.0 / 16 - 2.0 / 64 - 1.0);

    auto foreign = bytes;
    foreign[0] = 0;
    EXPECT_FALSE(mu::NoniusTable::fromBytes(foreign.data()));
    auto wide = bytes;
    // A four-bit value ends at 15, so 16 is the smallest one that does not fit.
    wide[5] = 16;
    EXPECT_FALSE(mu::NoniusTable::fromBytes(wide.data()));
    EXPECT_FALSE(mu::NoniusTable::fromBytes(nullptr));
}

TEST(TrackErrorScale, HalvesWithEachDoublingOfMasterPeriods)
{
    EXPECT_EQ(mu::trackErrorScale(16), 512);
    EXPECT_EQ(mu::trackErrorScale(32), 256);
    EXPECT_EQ(mu::trackErrorScale(64), 128);
    EXPECT_EQ(mu::trackErrorScale(128), 64);
}

} // namespace
