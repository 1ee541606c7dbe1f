// The chip's adjustment registers as this layer models them: bit width, coding and the physical
// size of one step. Every conversion between a measured error and a register value, in the
// calibration and in the encoder stand-in of the tests, reads this one table.
//
// Signal model of one track (sine amplitude 1):
//   sine   = sin(phi) + sineOffset
//   cosine = (1 + cosineGain) * cos(phi + phase) + cosineOffset
// A register adds code * lsb to the quantity it adjusts (gain multiplies by 1 + code * lsb).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace mu {

enum class Coding { TwosComplement, Unsigned };

struct RegisterScaling {
    const char *name;
    int bits;
    Coding coding;
    double lsb;       // in the unit below
    const char *unit;

    constexpr int minCode() const { return coding == Coding::Unsigned ? 0 : -(1 << (bits - 1)); }
    constexpr int maxCode() const { return coding == Coding::Unsigned ? (1 << bits) - 1 : (1 << (bits - 1)) - 1; }
    constexpr int decode(uint8_t raw) const
    {
        const int mask = (1 << bits) - 1;
        const int v = raw & mask;
        return (coding == Coding::TwosComplement && v > maxCode()) ? v - (1 << bits) : v;
    }
    constexpr uint8_t encode(int code) const { return uint8_t(code & ((1 << bits) - 1)); }
};

inline constexpr double kDegree = std::numbers::pi / 180.0;

// The sine amplitude in millivolts that the offsets are quoted against in reports.
inline constexpr double kNominalAmplitudeMillivolt = 500.0;

inline constexpr RegisterScaling kCosineGain{"GX", 7, Coding::TwosComplement, 0.00125, "of the cosine amplitude"};
inline constexpr RegisterScaling kSineOffset{"VOSS", 7, Coding::TwosComplement, 0.00125, "of the amplitude"};
inline constexpr RegisterScaling kCosineOffset{"VOSC", 7, Coding::TwosComplement, 0.00125, "of the amplitude"};
// PHR picks one of two phase step sizes; the coarse one is used only when the fine range is short.
inline constexpr RegisterScaling kPhaseFine{"PH", 7, Coding::TwosComplement, 0.05 * kDegree, "rad"};
inline constexpr RegisterScaling kPhaseCoarse{"PH", 7, Coding::TwosComplement, 0.2 * kDegree, "rad"};
inline constexpr RegisterScaling kPhaseRange{"PHR", 1, Coding::Unsigned, 1.0, ""};

inline constexpr const RegisterScaling &phaseScaling(int phr) { return phr ? kPhaseCoarse : kPhaseFine; }

// Nonius offset table: a base offset over the whole turn plus one fine offset per section.
// Offsets are in master periods and are subtracted from the disagreement of the two tracks.
inline constexpr RegisterScaling kNoniusBase{"SPO_BASE", 4, Coding::Unsigned, 1.0 / 16.0, "master period"};
inline constexpr RegisterScaling kNoniusSection{"SPO_n", 4, Coding::TwosComplement, 1.0 / 64.0, "master period"};
inline constexpr int kNoniusSections = 15;

// Track error unit of the nonius curves: half a master period (the synchronisation limit) is
// 2^(13 - t) steps, t = log2(master periods).
inline constexpr int trackErrorScale(int masterPeriods)
{
    int t = 0;
    while ((2 << t) <= masterPeriods)
        ++t;
    return 1 << (13 - t);
}

inline constexpr bool isSupportedMasterPeriods(int masterPeriods)
{
    return masterPeriods == 16 || masterPeriods == 32 || masterPeriods == 64 || masterPeriods == 128;
}

// The adjustment registers of one track, as the chip holds them (raw register field values).
enum AdjustmentIndex { GX = 0, VOSS = 1, VOSC = 2, PH = 3, PHR = 4 };

} // namespace mu
