/*
 * Injects known errors into a synthetic encoder and checks that the track fit recovers them, or
 * refuses the capture with the right reason. The parameterised cases vary period count, direction,
 * eccentricity, noise and capture length, and each one fits both tracks of the same capture.
 * Separate tests check that undistortAngle inverts distortAngle and that excessive noise is
 * refused.
 */
#include "icmu/mu_interface/track_fit.h"

#include "icmu/testing/synthetic_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using mu::kDegree;
using mu::TrackErrors;

// How closely the fit must find the injected errors (noise of 0.2 % of the amplitude included):
// offsets and gain to 0.02 % of the amplitude, phase to 0.02 degrees.
constexpr double kRatioTolerance = 0.0002;
// 0.02 degrees is about 0.00035 rad, the unit in which the fit reports phase.
constexpr double kPhaseTolerance = 0.02 * kDegree;

// One encoder and one motion. The error lists are in the order of TrackErrors: sine offset, cosine
// offset, cosine gain, phase in radians.
struct Case {
    const char *name;
    int masterPeriods;
    TrackErrors master;
    TrackErrors nonius;
    int direction;
    double eccentricity;
    double noise;
    std::size_t samples;
    double turns;
};

class TrackFitFindsInjectedErrors : public ::testing::TestWithParam<Case> {};

TEST_P(TrackFitFindsInjectedErrors, OnBothTracks)
{
    const Case &c = GetParam();
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = c.masterPeriods;
    encoder.master.errors = c.master;
    encoder.nonius.errors = c.nonius;
    encoder.master.eccentricity = c.eccentricity;
    // The tracks get different eccentricity in size and phase, so a fit that let it leak into the
    // harmonics would fail differently on each.
    encoder.nonius.eccentricity = 1.3 * c.eccentricity;
    encoder.nonius.eccentricityPhase = 0.7;
    encoder.noise = c.noise;
    icmu_sim::Motion motion;
    motion.direction = c.direction;
    motion.samples = c.samples;
    motion.turns = c.turns;
    const icmu_sim::Capture capture = icmu_sim::capture(encoder, motion);

    // The nonius track has one period fewer per turn than the master, which changes the expected
    // travel but not the errors to be found.
    for (const auto &[samples, injected, periods] :
         {std::tuple{capture.master, c.master, c.masterPeriods}, std::tuple{capture.nonius, c.nonius, c.masterPeriods - 1}}) {
        SCOPED_TRACE(periods == c.masterPeriods ? "master" : "nonius");
        const mu::TrackFit fit = mu::fitTrack(samples);
        ASSERT_TRUE(fit.valid) << fit.problem;
        EXPECT_NEAR(fit.errors.sineOffset, injected.sineOffset, kRatioTolerance);
        EXPECT_NEAR(fit.errors.cosineOffset, injected.cosineOffset, kRatioTolerance);
        EXPECT_NEAR(fit.errors.cosineGain, injected.cosineGain, kRatioTolerance);
        EXPECT_NEAR(fit.errors.phase, injected.phase, kPhaseTolerance);
        // Travel carries the sign of the direction. With 1.25 turns of 32 periods, 40 periods are
        // expected and 2 either way are accepted.
        EXPECT_NEAR(fit.travel, c.direction * c.turns * periods, 0.05 * c.turns * periods);
    }
}

// Sampling density differs between cases: 5000 samples over 40 periods give 125 per period, while
// the fast case has 25000 over 384, about 65. The last argument names each case after its name
// field, which therefore has to be a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Encoders, TrackFitFindsInjectedErrors,
    ::testing::Values(
        Case{"OffsetsForward", 32, {0.02, -0.015, 0, 0}, {-0.01, 0.03, 0, 0}, +1, 0.0, 0.0, 5000, 1.25},
        Case{"GainAndPhaseBackward", 32, {0, 0, 0.03, 1.5 * kDegree}, {0, 0, -0.02, -2.0 * kDegree}, -1, 0.0, 0.0, 5000, 1.25},
        Case{"EverythingWithEccentricityAndNoise", 16, {0.012, -0.02, 0.025, 1.2 * kDegree},
             {-0.018, 0.01, -0.015, -0.8 * kDegree}, +1, 0.002, 0.002, 5000, 1.25},
        Case{"EverythingBackwardFast", 128, {0.03, 0.01, -0.04, -2.5 * kDegree}, {0.005, -0.03, 0.02, 3.0 * kDegree},
             -1, 0.001, 0.002, 25000, 3.0},
        Case{"LargeErrors", 32, {0.08, -0.07, 0.09, 6.0 * kDegree}, {-0.09, 0.06, -0.08, -7.0 * kDegree}, +1, 0.0005,
             0.002, 15000, 2.0},
        Case{"NoErrors", 64, {}, {}, -1, 0.001, 0.002, 15000, 2.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TrackFit, UndistortInvertsDistort)
{
    const TrackErrors e{0.05, -0.03, 0.04, 3.0 * kDegree};
    // The comparison is modulo a full turn, because distortion can carry an angle near pi across
    // the jump of atan2.
    for (double phi = -3.1; phi < 3.1; phi += 0.1)
        EXPECT_NEAR(std::remainder(mu::undistortAngle(mu::distortAngle(phi, e), e) - phi, 2 * M_PI), 0.0, 1e-12);
}

// A capture the fit cannot trust is refused with the reason, never fitted.
struct Refusal {
    const char *name;
    std::size_t samples;
    double turns;
    // Only a part of the message, enough to tell which check refused the capture.
    const char *reason;
};

class TrackFitRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(TrackFitRefuses, WithItsReason)
{
    const Refusal &r = GetParam();
    icmu_sim::Encoder encoder;
    // These errors are well inside the modelled range, so a refusal has to come from the capture
    // itself.
    encoder.master.errors = {0.01, 0.01, 0.01, 0.01};
    icmu_sim::Motion motion;
    motion.samples = r.samples;
    motion.turns = r.turns;
    const mu::TrackFit fit = mu::fitTrack(icmu_sim::capture(encoder, motion).master);
    EXPECT_FALSE(fit.valid);
    EXPECT_NE(fit.problem.find(r.reason), std::string::npos) << fit.problem;
}

// The expected numbers follow from the motion: 0.05 turn of 32 periods is 1.6 periods, below the 3
// required, and 5 turns in 500 samples make about 0.32 period per step, above the quarter allowed.
// The empty capture also shows that the length check comes before any sample is read.
INSTANTIATE_TEST_SUITE_P(Captures, TrackFitRefuses,
                         ::testing::Values(Refusal{"Empty", 0, 1.0, "too few samples (0, at least 64"},
                                           Refusal{"TooShort", 40, 1.0, "too few samples (40"},
                                           Refusal{"TooLittleMotion", 5000, 0.05, "too little motion: 1.6"},
                                           Refusal{"TooFast", 500, 5.0, "too fast for the sample rate"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrackFit, NoiseBeyondTheModelIsRefused)
{
    icmu_sim::Encoder encoder;
    // Noise of a fifth of the amplitude moves the angle by roughly 0.2 rad, or 0.03 period, above
    // the residual limit of 0.02 but too little to trip the speed check first.
    encoder.noise = 0.2;
    const mu::TrackFit fit = mu::fitTrack(icmu_sim::capture(encoder, icmu_sim::Motion{}).master);
    EXPECT_FALSE(fit.valid);
    EXPECT_NE(fit.problem.find("too noisy"), std::string::npos) << fit.problem;
}

} // namespace
