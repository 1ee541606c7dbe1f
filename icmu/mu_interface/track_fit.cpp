/*
 * Estimates the offsets, the gain mismatch and the phase error of one track from a capture of its
 * angle. fitTrack unwraps the samples, refuses captures that are too short, too fast or too still,
 * and cuts the rest into stretches. It then repeats three steps: undo the current estimate on each
 * sample, solve for the harmonics that remain, and add them to the estimate as signal errors. The
 * loop ends when the correction is negligible or the passes run out, and the residual of the last
 * solve decides whether the fit is valid.
 */
#include "track_fit.h"

#include "text_format.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace mu {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kStepsPerPeriod = 65536.0;
constexpr int kHarmonics = 4;  // 1 and 2 carry the errors; 3 and 4 keep other distortion out of them
constexpr int kHarmonicTerms = 2 * kHarmonics;
constexpr int kPolyTerms = 6;  // quintic in time per stretch: speed changes stay out of the harmonics
constexpr double kSegmentTravel = 2.0;
// Twice the number of polynomial terms, so a stretch closed by travel keeps samples to spare for
// the harmonics.
constexpr std::size_t kMinSegmentSamples = 12;
// Bounds the stretch, and with it the matrices in solveHarmonics, when the joint moves slowly or
// stands still.
constexpr std::size_t kMaxSegmentSamples = 4096;
// The harmonics are a first-order picture of the errors; re-fitting after undoing the estimate
// with the exact signal model removes the bias that large errors would leave. Each pass shrinks
// what is left by about the size of the errors, so a few passes reach the noise.
constexpr int kMaxRefinements = 8;
// Largest change of an error in one pass, as a fraction or in radians, that still counts as
// settled.
constexpr double kConverged = 1e-7;
constexpr double kMinConditioning = 1e-9;

double wrapPeriods(double x) { return x - std::round(x); }
double wrapRadians(double a) { return a - kTwoPi * std::round(a / kTwoPi); }

// Half-open range of sample indices: end is one past the last sample.
struct Segment {
    std::size_t begin;
    std::size_t end;
};

// Cuts the unwrapped angle (in periods) into adjoining stretches that together cover every sample
// once. A stretch closes at the sample that completes two periods of travel, or at 4096 samples.
std::vector<Segment> splitIntoSegments(const std::vector<double> &u)
{
    std::vector<Segment> segments;
    std::size_t start = 0;
    for (std::size_t k = 1; k < u.size(); ++k) {
        const std::size_t n = k - start + 1;
        if ((std::abs(u[k] - u[start]) >= kSegmentTravel && n >= kMinSegmentSamples) || n >= kMaxSegmentSamples) {
            segments.push_back({start, k + 1});
            start = k + 1;
        }
    }
    if (start < u.size()) {
        // A tail of fewer than 12 samples or less than one period cannot separate speed from
        // harmonics by itself, so it joins the stretch before it. Only when there is none does it
        // stand alone.
        const bool shortTail = u.size() - start < kMinSegmentSamples ||
                               std::abs(u.back() - u[start]) < kSegmentTravel / 2.0;
        if (!segments.empty() && shortTail)
            segments.back().end = u.size();
        else
            segments.push_back({start, u.size()});
    }
    return segments;
}

struct HarmonicSolution {
    bool ok = false;
    Eigen::VectorXd coefficients;   // cos(h phi), sin(h phi) for h = 1..kHarmonics, radians
    Eigen::VectorXd standardErrors;
    double residualRms = 0.0;       // radians
};

// Least squares of y = polynomial per segment + shared harmonics of angle. The polynomial part is
// projected out segment by segment, so only the small harmonic system is solved.
HarmonicSolution solveHarmonics(const std::vector<double> &y, const std::vector<double> &angle,
                                const std::vector<Segment> &segments)
{
    Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(kHarmonicTerms, kHarmonicTerms);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(kHarmonicTerms);
    double residualSquares = 0.0;
    std::size_t used = 0;
    std::size_t parameters = kHarmonicTerms;

    for (const Segment &segment : segments) {
        const auto n = Eigen::Index(segment.end - segment.begin);
        // Six polynomial terms would match six or fewer samples exactly and leave nothing for the
        // harmonics.
        if (n <= kPolyTerms)
            continue;
        Eigen::MatrixXd poly(n, kPolyTerms);
        Eigen::MatrixXd harmonics(n, kHarmonicTerms);
        Eigen::VectorXd values(n);
        // Time is scaled to -1 .. 1 within the stretch, which keeps the fifth powers comparable in
        // size. Samples 100 to 350 give middle 225 and half width 125.
        const double middle = double(segment.begin + segment.end - 1) / 2.0;
        const double halfWidth = std::max(1.0, double(segment.end - 1 - segment.begin) / 2.0);
        for (Eigen::Index i = 0; i < n; ++i) {
            const std::size_t k = segment.begin + std::size_t(i);
            const double t = (double(k) - middle) / halfWidth;
            double power = 1.0;
            for (int j = 0; j < kPolyTerms; ++j, power *= t)
                poly(i, j) = power;
            for (int h = 0; h < kHarmonics; ++h) {
                harmonics(i, 2 * h) = std::cos((h + 1) * angle[k]);
                harmonics(i, 2 * h + 1) = std::sin((h + 1) * angle[k]);
            }
            // Subtracting the first value keeps the numbers small after long travel. The constant
            // term of the polynomial absorbs it, so the harmonics do not change.
            values(i) = y[k] - y[segment.begin];
        }
        const Eigen::HouseholderQR<Eigen::MatrixXd> qr(poly);
        // The first six columns of Q are an orthonormal basis of the polynomials on this stretch;
        // subtracting q * (q^T * x) removes the polynomial part of x.
        const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n, kPolyTerms);
        const Eigen::MatrixXd harmonicsLeft = harmonics - q * (q.transpose() * harmonics);
        const Eigen::VectorXd valuesLeft = values - q * (q.transpose() * values);
        normal.noalias() += harmonicsLeft.transpose() * harmonicsLeft;
        rhs.noalias() += harmonicsLeft.transpose() * valuesLeft;
        residualSquares += valuesLeft.squaredNorm();
        used += std::size_t(n);
        parameters += kPolyTerms;
    }

    HarmonicSolution solution;
    // Without spare degrees of freedom the variance below has no meaning. One stretch of 64
    // samples has 8 + 6 parameters and leaves 50.
    if (used <= parameters)
        return solution;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(normal);
    // A poorly conditioned system means the harmonics look alike on the angles that were seen, for
    // example when part of the period is missing.
    if (ldlt.info() != Eigen::Success || ldlt.rcond() < kMinConditioning)
        return solution;
    solution.coefficients = ldlt.solve(rhs);
    // At the least-squares solution the explained part of the squares equals coefficients * rhs,
    // so no second pass over the samples is needed. Rounding could push the difference just below
    // zero.
    const double rss = std::max(0.0, residualSquares - solution.coefficients.dot(rhs));
    const double variance = rss / double(used - parameters);
    const Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(kHarmonicTerms, kHarmonicTerms));
    solution.standardErrors = (variance * inverse.diagonal()).cwiseMax(0.0).cwiseSqrt();
    solution.residualRms = std::sqrt(variance);
    solution.ok = true;
    return solution;
}

// First-order link between the harmonics of the angle error and the signal errors:
// e(phi) = os cos(phi) - oc sin(phi) - (phase / 2) cos(2 phi) - (gain / 2) sin(2 phi) + const.
TrackErrors errorsFromHarmonics(const Eigen::VectorXd &c)
{
    // The coefficients come as cos 1, sin 1, cos 2, sin 2, so gain is read from index 3 and phase
    // from index 2. A phase error of 0.02 rad shows up as -0.01 in c(2).
    return TrackErrors{c(0), -c(1), -2.0 * c(3), -2.0 * c(2)};
}

bool beyondModel(const TrackErrors &e)
{
    return std::abs(e.sineOffset) > kMaxModelledError || std::abs(e.cosineOffset) > kMaxModelledError ||
           std::abs(e.cosineGain) > kMaxModelledError || std::abs(e.phase) > kMaxModelledError;
}

} // namespace

// The result lies in -pi .. pi, so callers have to compare angles modulo a full turn.
double distortAngle(double phi, const TrackErrors &e)
{
    return std::atan2(std::sin(phi) + e.sineOffset, (1.0 + e.cosineGain) * std::cos(phi + e.phase) + e.cosineOffset);
}

double undistortAngle(double measured, const TrackErrors &e)
{
    // Newton's method on the signal model; the distortion is close to the identity, so a few
    // steps from the measured angle reach machine precision.
    double phi = measured;
    for (int i = 0; i < 5; ++i) {
        const double s = std::sin(phi) + e.sineOffset;
        const double c = (1.0 + e.cosineGain) * std::cos(phi + e.phase) + e.cosineOffset;
        // Derivative of atan2(s, c) with respect to phi; it is 1 when there are no errors.
        const double slope = (std::cos(phi) * c + (1.0 + e.cosineGain) * std::sin(phi + e.phase) * s) / (s * s + c * c);
        // The difference is wrapped because atan2 jumps by a full turn at pi, while measured may
        // lie in 0 .. 2 pi.
        phi -= wrapRadians(std::atan2(s, c) - measured) / slope;
    }
    return phi;
}

// Callers must check valid before using errors: some refusals fill in the estimate as well, for
// information.
TrackFit fitTrack(std::span<const uint16_t> samples)
{
    TrackFit fit;
    const std::size_t n = samples.size();
    fit.samples = n;
    if (n < kMinFitSamples) {
        fit.problem = formatText("too few samples (%zu, at least %zu needed)", n, kMinFitSamples);
        return fit;
    }

    std::vector<double> unwrapped(n);
    std::vector<double> measured(n);
    std::size_t fastSteps = 0;
    unwrapped[0] = samples[0] / kStepsPerPeriod;
    measured[0] = kTwoPi * unwrapped[0];
    for (std::size_t k = 1; k < n; ++k) {
        // Takes the shorter way round between two samples: from 65000 to 500 the raw difference is
        // -0.984 period, the step +0.016.
        const double step = wrapPeriods((double(samples[k]) - double(samples[k - 1])) / kStepsPerPeriod);
        fit.largestStep = std::max(fit.largestStep, std::abs(step));
        if (std::abs(step) > kMaxFitStep)
            ++fastSteps;
        unwrapped[k] = unwrapped[k - 1] + step;
        measured[k] = kTwoPi * samples[k] / kStepsPerPeriod;
    }
    fit.travel = unwrapped.back() - unwrapped.front();
    // Single outliers are tolerated up to 1 % of the steps, which is 49 of the 4999 steps in 5000
    // samples.
    if (double(fastSteps) > kMaxFastStepShare * double(n - 1)) {
        fit.problem = formatText("the track moves too fast for the sample rate: %.1f %% of the steps exceed a quarter "
                                 "period (largest %.2f periods)",
                                 100.0 * double(fastSteps) / double(n - 1), fit.largestStep);
        return fit;
    }
    // Travel is the net distance, so a joint that swings back to its start is refused however far
    // it moved.
    if (std::abs(fit.travel) < kMinFitTravel) {
        fit.problem = formatText("too little motion: %.2f periods (at least %.0f needed)", std::abs(fit.travel),
                                 kMinFitTravel);
        return fit;
    }

    const std::vector<Segment> segments = splitIntoSegments(unwrapped);
    std::vector<double> y(n);
    std::vector<double> angle(n);
    TrackErrors estimate;
    HarmonicSolution solution;
    for (int pass = 0; pass <= kMaxRefinements; ++pass) {
        for (std::size_t k = 0; k < n; ++k) {
            angle[k] = pass == 0 ? measured[k] : undistortAngle(measured[k], estimate);
            // The unwrapped angle moves by the same correction as the wrapped one, which keeps y
            // continuous. In the first pass the correction is zero and y is the raw capture.
            y[k] = kTwoPi * unwrapped[k] + wrapRadians(angle[k] - measured[k]);
        }
        solution = solveHarmonics(y, angle, segments);
        if (!solution.ok) {
            fit.problem = "the capture does not cover the track angle evenly enough to separate its errors";
            return fit;
        }
        const TrackErrors delta = errorsFromHarmonics(solution.coefficients);
        // The solve saw angles with the old estimate already undone, so it returns only what is
        // still missing and the results add up.
        estimate.sineOffset += delta.sineOffset;
        estimate.cosineOffset += delta.cosineOffset;
        estimate.cosineGain += delta.cosineGain;
        estimate.phase += delta.phase;
        // Must come before the next pass, which would otherwise run undistortAngle with errors
        // outside the modelled range.
        if (beyondModel(estimate)) {
            fit.errors = estimate;
            fit.problem = "the track signals are too distorted to fit (an offset or gain error beyond 40 % or a "
                          "phase error beyond 23 degrees)";
            return fit;
        }
        const double change = std::max({std::abs(delta.sineOffset), std::abs(delta.cosineOffset),
                                        std::abs(delta.cosineGain), std::abs(delta.phase)});
        if (change < kConverged)
            break;
    }
    fit.errors = estimate;
    const Eigen::VectorXd &se = solution.standardErrors;
    // Same index order and factors as in errorsFromHarmonics; the signs drop out because these are
    // magnitudes.
    fit.standardError = TrackErrors{se(0), se(1), 2.0 * se(3), 2.0 * se(2)};
    fit.residualRms = solution.residualRms / kTwoPi;
    if (fit.residualRms > kMaxFitResidual) {
        fit.problem = formatText("the track angle is too noisy: %.4f periods rms left by the fit (at most %.2f)",
                                 fit.residualRms, kMaxFitResidual);
        return fit;
    }
    fit.valid = true;
    return fit;
}

} // namespace mu
