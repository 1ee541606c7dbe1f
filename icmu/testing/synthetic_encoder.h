// A stand-in for an iC-MU on a turning joint: produces the master and nonius track angles the chip
// would stream, from known signal errors, the chip's adjustment registers, eccentricity, track
// offset, speed ripple and noise. Used to check that the calibration finds what was put in.
#pragma once

#include "icmu/mu_interface/register_scaling.h"
#include "icmu/mu_interface/track_fit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace icmu_sim {

using Registers = std::array<uint8_t, 5>; // GX, VOSS, VOSC, PH, PHR as raw field values

struct Track {
    mu::TrackErrors errors;          // the sensor's own signal errors, before the registers
    Registers registers{};
    double eccentricity = 0.0;       // mechanical angle error amplitude seen by this track, rad
    double eccentricityPhase = 0.0;  // rad
    double offset = 0.0;             // track angle offset, periods
};

struct Encoder {
    int masterPeriods = 32;          // the nonius track has one period less
    Track master;
    Track nonius;
    double noise = 0.0;              // rms noise on each signal, fraction of the amplitude
    unsigned seed = 1;
};

struct Motion {
    double startTurn = 0.1;
    double turns = 1.25;             // how far the joint turns during the capture
    int direction = +1;
    std::size_t samples = 5000;
    double speedRipple = 0.1;        // fraction of the mean speed
    double rippleCycles = 3.0;       // ripple cycles over the capture
};

struct Capture {
    std::vector<uint16_t> master;
    std::vector<uint16_t> nonius;
};

Capture capture(const Encoder &encoder, const Motion &motion);

// The signal errors that remain after the chip applies the registers.
mu::TrackErrors effectiveErrors(const mu::TrackErrors &raw, const Registers &registers);

// Register values that cancel the given raw errors (rounded, fine phase range when it suffices).
Registers cancellingRegisters(const mu::TrackErrors &raw);

} // namespace icmu_sim
