// Fit of one track's interpolation errors from a capture of its track angle.
//
// While the joint turns, the true track angle p(t) is smooth in time, and the chip's measured
// angle is p + e(p), where offsets give e a first harmonic and gain mismatch and phase error a
// second (see register_scaling.h for the signal model). The fit models the unwrapped capture as a
// low-order polynomial in time on each stretch of about two periods plus harmonics of the track
// angle shared by all stretches, and solves for the harmonics by least squares. Eccentricity and
// speed changes live in the polynomial part; noise averages out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mu {

struct TrackErrors {
    double sineOffset = 0.0;   // fraction of the sine amplitude
    double cosineOffset = 0.0; // fraction of the sine amplitude
    double cosineGain = 0.0;   // cosine amplitude / sine amplitude - 1
    double phase = 0.0;        // phase error of the cosine channel, radians
};

struct TrackFit {
    bool valid = false;
    std::string problem;       // why the fit is not valid
    std::size_t samples = 0;
    double travel = 0.0;       // periods, signed (negative when turning backwards)
    double largestStep = 0.0;  // periods between two samples
    double residualRms = 0.0;  // periods, what the model leaves
    TrackErrors errors;
    TrackErrors standardError;
};

// Samples: 65536 steps per period.
TrackFit fitTrack(std::span<const uint16_t> samples);

// The measured track angle (radians) of true angle phi under the given errors, and its inverse.
double distortAngle(double phi, const TrackErrors &errors);
double undistortAngle(double measured, const TrackErrors &errors);

// Limits a capture must meet to be fitted.
inline constexpr std::size_t kMinFitSamples = 64;
inline constexpr double kMinFitTravel = 3.0;          // periods
inline constexpr double kMaxFitStep = 0.25;           // periods per sample before unwrapping is unsafe
inline constexpr double kMaxFastStepShare = 0.01;
inline constexpr double kMaxFitResidual = 0.02;       // periods rms
inline constexpr double kMaxModelledError = 0.4;      // offsets and gain beyond this break the model

} // namespace mu
