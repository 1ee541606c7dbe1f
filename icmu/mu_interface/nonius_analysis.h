// The disagreement of the master and nonius tracks around the turn, and the offset table that
// centres it.
//
// With M master periods and M - 1 nonius periods per turn, the difference of the two track angles
// is the position in the turn, and M times that position must land on the master angle to within
// half a master period, or the chip counts the wrong period. What is left over,
// e = (M - 1) * master - M * nonius (in master periods, wrapped to +-0.5), is the disagreement; the
// chip subtracts the offset table's value for the section of the turn before it synchronises.
#pragma once

#include "register_scaling.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mu {

struct NoniusTable {
    uint8_t base = 0;                                 // SPO_BASE field value
    std::array<uint8_t, kNoniusSections> sections{};  // SPO_0 .. SPO_14 field values

    static constexpr std::size_t kBytes = 17;
    static constexpr uint8_t kFormat = 1;
    std::array<uint8_t, kBytes> toBytes() const;
    // Refuses bytes of another format or with a field value beyond 4 bits.
    static std::optional<NoniusTable> fromBytes(const uint8_t *bytes);
    std::array<uint8_t, 16> parameters() const;       // SPO_BASE first

    double offset(int section) const;                 // master periods, -0.5 .. 0.5
};

int noniusSection(double turn);

struct NoniusSection {
    std::size_t samples = 0;
    double centre = 0.0;   // middle of the disagreement's range, master periods
    double spread = 0.0;   // width of that range, master periods
    bool clipped = false;  // the table cannot reach the centre
};

struct NoniusAnalysis {
    int scale = 0;                        // track error steps per half master period
    std::vector<int32_t> phaseError;      // in order of the reference angle, track error steps
    std::vector<int32_t> phaseMargin;     // the same after the installed table
    int32_t marginMin = 0;
    int32_t marginMax = 0;
    int32_t errorMin = 0;
    int32_t errorMax = 0;
    std::array<NoniusSection, kNoniusSections> sections{};
    int sectionsCovered = 0;
    NoniusTable optimized;
    std::vector<std::string> problems;    // what makes the optimised table doubtful
};

// masterPeriods must be supported (register_scaling.h); the spans of equal length.
NoniusAnalysis analyzeNonius(std::span<const uint16_t> master, std::span<const uint16_t> nonius, int masterPeriods,
                             const NoniusTable &installed);

} // namespace mu
