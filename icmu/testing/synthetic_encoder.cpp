/*
 * Computes the angles that two encoder tracks would report over a joint movement. capture() first
 * combines the signal errors of a track with its registers through effectiveErrors(), then samples
 * both tracks along the same motion. cancellingRegisters() goes the other way, from known errors
 * to the register values that undo them.
 */
#include "synthetic_encoder.h"

#include <cmath>
#include <numbers>
#include <random>

namespace icmu_sim {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double code(const mu::RegisterScaling &scaling, uint8_t raw) { return scaling.decode(raw) * scaling.lsb; }

} // namespace

mu::TrackErrors effectiveErrors(const mu::TrackErrors &raw, const Registers &r)
{
    mu::TrackErrors e;
    e.sineOffset = raw.sineOffset + code(mu::kSineOffset, r[mu::VOSS]);
    e.cosineOffset = raw.cosineOffset + code(mu::kCosineOffset, r[mu::VOSC]);
    // Gains multiply while offsets and phase add: an error of 0.02 with a correction of -0.02
    // leaves 1.02 * 0.98 - 1 = -0.0004.
    e.cosineGain = (1.0 + raw.cosineGain) * (1.0 + code(mu::kCosineGain, r[mu::GX])) - 1.0;
    e.phase = raw.phase + code(mu::phaseScaling(r[mu::PHR] & 1), r[mu::PH]);
    return e;
}

Registers cancellingRegisters(const mu::TrackErrors &raw)
{
    Registers r{};
    r[mu::VOSS] = mu::kSineOffset.encode(int(std::lround(-raw.sineOffset / mu::kSineOffset.lsb)));
    r[mu::VOSC] = mu::kCosineOffset.encode(int(std::lround(-raw.cosineOffset / mu::kCosineOffset.lsb)));
    // The correction is the reciprocal gain, not the negated error: 0.25 needs 1 / 1.25 - 1 =
    // -0.2.
    r[mu::GX] = mu::kCosineGain.encode(int(std::lround((1.0 / (1.0 + raw.cosineGain) - 1.0) / mu::kCosineGain.lsb)));
    // The range is chosen before PH is encoded, because the step size of PH depends on it.
    const int phr = std::abs(raw.phase / mu::kPhaseFine.lsb) > mu::kPhaseFine.maxCode() ? 1 : 0;
    r[mu::PH] = mu::phaseScaling(phr).encode(int(std::lround(-raw.phase / mu::phaseScaling(phr).lsb)));
    r[mu::PHR] = uint8_t(phr);
    return r;
}

Capture capture(const Encoder &encoder, const Motion &motion)
{
    std::mt19937 random(encoder.seed);
    // The distribution needs a positive deviation; the 1.0 is never drawn from, as noisy() skips
    // it without noise.
    std::normal_distribution<double> noise(0.0, encoder.noise > 0.0 ? encoder.noise : 1.0);
    auto noisy = [&](double v) { return encoder.noise > 0.0 ? v + noise(random) : v; };

    const mu::TrackErrors masterErrors = effectiveErrors(encoder.master.errors, encoder.master.registers);
    const mu::TrackErrors noniusErrors = effectiveErrors(encoder.nonius.errors, encoder.nonius.registers);
    auto sample = [&](const Track &track, const mu::TrackErrors &e, int periods, double turn) {
        const double seen = turn + track.eccentricity / kTwoPi * std::sin(kTwoPi * turn + track.eccentricityPhase);
        const double phi = kTwoPi * (periods * seen + track.offset);
        const double s = noisy(std::sin(phi) + e.sineOffset);
        const double c = noisy((1.0 + e.cosineGain) * std::cos(phi + e.phase) + e.cosineOffset);
        double measured = std::atan2(s, c) / kTwoPi;
        // Moves the angle from -0.5..0.5 into one period from 0: -0.25 becomes 0.75.
        measured -= std::floor(measured);
        // An angle just below 1 can round to 65536, which the mask wraps to 0.
        return uint16_t(std::lround(measured * 65536.0) & 0xFFFF);
    };

    Capture out;
    out.master.reserve(motion.samples);
    out.nonius.reserve(motion.samples);
    // Must not be zero, since progress divides by it. With whole cycles the ripple cancels at the
    // end and progress reaches exactly 1.
    const double cycles = kTwoPi * motion.rippleCycles;
    for (std::size_t k = 0; k < motion.samples; ++k) {
        // Runs from 0 at the first sample to 1 at the last; a lone sample stays at 0 instead of
        // dividing by zero.
        const double x = motion.samples > 1 ? double(k) / double(motion.samples - 1) : 0.0;
        // Speed 1 + ripple * sin(cycles x): progress is its integral.
        const double progress = x + motion.speedRipple * (1.0 - std::cos(cycles * x)) / cycles;
        const double turn = motion.startTurn + motion.direction * motion.turns * progress;
        out.master.push_back(sample(encoder.master, masterErrors, encoder.masterPeriods, turn));
        out.nonius.push_back(sample(encoder.nonius, noniusErrors, encoder.masterPeriods - 1, turn));
    }
    return out;
}

} // namespace icmu_sim
