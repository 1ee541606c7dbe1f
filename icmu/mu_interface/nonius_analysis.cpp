/*
 * Works out from paired track samples how far the two tracks disagree in each section of the turn,
 * and which offset table centres that disagreement. analyzeNonius passes over the samples twice,
 * first for a circular mean per section and then for the range around it, and optimizeTable rounds
 * the centres to table codes. The curves and margins are computed against the installed table, not
 * the optimised one, so seeing the gain takes a second analysis with the new table. Angles are
 * fractions of a period and are wrapped after each difference.
 */
#include "nonius_analysis.h"

#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace mu {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kStepsPerPeriod = 65536.0;
// The chip counts the wrong period at half a master period either way, so a section whose
// disagreement spreads over most of a period cannot be centred with any margin left (and
// disagreement that wraps round the whole period looks the same).
constexpr double kUnusableSpread = 0.9;

// Brings a phase to the nearest equivalent within half a period of zero: 0.7 becomes -0.3.
double wrapPeriods(double x) { return x - std::round(x); }
// Uses floor so that negative input also lands in the turn: -0.25 becomes 0.75.
double fraction(double x) { return x - std::floor(x); }

// The sums need no division by the count, since atan2 depends only on their ratio and signs. The
// result lies within -0.5 .. 0.5 periods.
double circularMean(double sinSum, double cosSum) { return std::atan2(sinSum, cosSum) / kTwoPi; }

// Sections the capture missed take their offset from the nearest covered ones around the turn.
void fillMissingSections(std::array<double, kNoniusSections> &offsets, const std::array<bool, kNoniusSections> &have)
{
    // At least one section must be covered, or the searches below would never end; optimizeTable
    // returns early in that case. Filled sections are not marked in have, so they never serve as a
    // source for others.
    for (int s = 0; s < kNoniusSections; ++s) {
        if (have[s])
            continue;
        int before = 1;
        while (!have[(s - before + kNoniusSections) % kNoniusSections])
            ++before;
        int after = 1;
        while (!have[(s + after) % kNoniusSections])
            ++after;
        const double a = offsets[(s - before + kNoniusSections) % kNoniusSections];
        const double b = offsets[(s + after) % kNoniusSections];
        // Interpolates along the shorter way round the period: from 0.4 to -0.4 the step is 0.2,
        // not -0.8, so a section midway gets 0.5. With a single covered section both searches find
        // it and its offset is copied.
        offsets[s] = a + wrapPeriods(b - a) * double(before) / double(before + after);
    }
}

// Also sets the clipped flags in the analysis, which analyzeNonius reads afterwards for its
// problem list. Each covered section weighs the same in the base, however many samples it has.
NoniusTable optimizeTable(NoniusAnalysis &analysis)
{
    NoniusTable table;
    std::array<bool, kNoniusSections> have{};
    double sinSum = 0.0;
    double cosSum = 0.0;
    for (int s = 0; s < kNoniusSections; ++s) {
        have[s] = analysis.sections[s].samples > 0;
        if (have[s]) {
            sinSum += std::sin(kTwoPi * analysis.sections[s].centre);
            cosSum += std::cos(kTwoPi * analysis.sections[s].centre);
        }
    }
    if (analysis.sectionsCovered == 0)
        return table;
    const int base = int(std::lround(circularMean(sinSum, cosSum) / kNoniusBase.lsb));
    table.base = kNoniusBase.encode(base);
    // The section offsets are measured from the base as it was rounded, so the sections take up
    // the base's rounding error.
    const double baseOffset = kNoniusBase.decode(table.base) * kNoniusBase.lsb;

    std::array<double, kNoniusSections> relative{};
    for (int s = 0; s < kNoniusSections; ++s)
        if (have[s])
            relative[s] = wrapPeriods(analysis.sections[s].centre - baseOffset);
    fillMissingSections(relative, have);
    for (int s = 0; s < kNoniusSections; ++s) {
        const long wanted = std::lround(relative[s] / kNoniusSection.lsb);
        const long code = std::clamp<long>(wanted, kNoniusSection.minCode(), kNoniusSection.maxCode());
        // Interpolated sections can be flagged here too, not just those with samples.
        analysis.sections[s].clipped = code != wanted;
        table.sections[s] = kNoniusSection.encode(int(code));
    }
    return table;
}

} // namespace

std::array<uint8_t, NoniusTable::kBytes> NoniusTable::toBytes() const
{
    std::array<uint8_t, kBytes> bytes{};
    bytes[0] = kFormat;
    const auto p = parameters();
    std::copy(p.begin(), p.end(), bytes.begin() + 1);
    return bytes;
}

std::optional<NoniusTable> NoniusTable::fromBytes(const uint8_t *bytes)
{
    // The pointer carries no length, so the caller must provide kBytes readable bytes.
    if (bytes == nullptr || bytes[0] != kFormat)
        return std::nullopt;
    if (std::any_of(bytes + 1, bytes + kBytes, [](uint8_t b) { return b > 15; }))
        return std::nullopt;
    NoniusTable table;
    table.base = bytes[1];
    std::copy(bytes + 2, bytes + kBytes, table.sections.begin());
    return table;
}

std::array<uint8_t, 16> NoniusTable::parameters() const
{
    std::array<uint8_t, 16> p{};
    p[0] = base;
    std::copy(sections.begin(), sections.end(), p.begin() + 1);
    return p;
}

double NoniusTable::offset(int section) const
{
    // The base goes once round the period; the offset is a phase, so it is read as +-half a period.
    return wrapPeriods(kNoniusBase.decode(base) * kNoniusBase.lsb +
                       kNoniusSection.decode(sections[std::size_t(section)]) * kNoniusSection.lsb);
}

// The upper limit matters for a tiny negative turn: its fraction can round to exactly 1.0, which
// would give index 15 where 14 is the last. A turn of 0.5 gives section 7.
int noniusSection(double turn) { return std::min(kNoniusSections - 1, int(fraction(turn) * kNoniusSections)); }

NoniusAnalysis analyzeNonius(std::span<const uint16_t> master, std::span<const uint16_t> nonius, int masterPeriods,
                             const NoniusTable &installed)
{
    NoniusAnalysis analysis;
    analysis.scale = trackErrorScale(masterPeriods);
    const std::size_t n = std::min(master.size(), nonius.size());
    // The scale covers half a period, so a whole one is twice that: with a scale of 256, a
    // disagreement of 0.25 periods becomes 128 steps.
    const double stepsPerPeriod = 2.0 * analysis.scale;
    auto toSteps = [&](double periods) {
        return int32_t(std::clamp<long>(std::lround(periods * stepsPerPeriod), -analysis.scale, analysis.scale));
    };

    std::vector<double> turn(n);
    std::vector<double> error(n);
    std::array<double, kNoniusSections> sinSum{};
    std::array<double, kNoniusSections> cosSum{};
    for (std::size_t k = 0; k < n; ++k) {
        const double m = master[k] / kStepsPerPeriod;
        const double v = nonius[k] / kStepsPerPeriod;
        // The master makes one period more per turn than the nonius, so their difference goes
        // round once. At 0.1 turn with 32 periods, m is 0.2 and v is 0.1, and the next line gives
        // 31 * 0.2 - 32 * 0.1 = 3, which wraps to no disagreement.
        turn[k] = fraction(m - v);
        error[k] = wrapPeriods((masterPeriods - 1) * m - masterPeriods * v);
        const int s = noniusSection(turn[k]);
        ++analysis.sections[s].samples;
        sinSum[s] += std::sin(kTwoPi * error[k]);
        cosSum[s] += std::cos(kTwoPi * error[k]);
    }

    // Centre of each section's range, taken around its circular mean so a range that straddles
    // the wrap at half a period stays in one piece.
    std::array<double, kNoniusSections> mean{};
    std::array<double, kNoniusSections> low;
    std::array<double, kNoniusSections> high;
    // Both start values lie outside the wrapped range of +-0.5, so a section's first sample
    // replaces them.
    low.fill(1.0);
    high.fill(-1.0);
    for (int s = 0; s < kNoniusSections; ++s)
        mean[s] = circularMean(sinSum[s], cosSum[s]);
    for (std::size_t k = 0; k < n; ++k) {
        const int s = noniusSection(turn[k]);
        const double r = wrapPeriods(error[k] - mean[s]);
        low[s] = std::min(low[s], r);
        high[s] = std::max(high[s], r);
    }
    for (int s = 0; s < kNoniusSections; ++s) {
        NoniusSection &section = analysis.sections[s];
        if (section.samples == 0)
            continue;
        ++analysis.sectionsCovered;
        // The middle of the range is used instead of the mean, because the extremes decide the
        // margin. With mean 0.48, low -0.02 and high 0.08 the centre is 0.51, wrapped to -0.49.
        section.centre = wrapPeriods(mean[s] + (low[s] + high[s]) / 2.0);
        section.spread = high[s] - low[s];
    }
    // Needs the centres and sectionsCovered from the loop above.
    analysis.optimized = optimizeTable(analysis);

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Samples at the same angle keep their capture order, so the curves are reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return turn[a] < turn[b]; });
    analysis.phaseError.reserve(n);
    analysis.phaseMargin.reserve(n);
    for (std::size_t k : order) {
        analysis.phaseError.push_back(toSteps(error[k]));
        analysis.phaseMargin.push_back(toSteps(wrapPeriods(error[k] - installed.offset(noniusSection(turn[k])))));
    }
    // Without samples there is no element to dereference, and the extremes stay at zero.
    if (n > 0) {
        const auto [eMin, eMax] = std::minmax_element(analysis.phaseError.begin(), analysis.phaseError.end());
        const auto [mMin, mMax] = std::minmax_element(analysis.phaseMargin.begin(), analysis.phaseMargin.end());
        analysis.errorMin = *eMin;
        analysis.errorMax = *eMax;
        analysis.marginMin = *mMin;
        analysis.marginMax = *mMax;
    }

    if (n == 0)
        analysis.problems.push_back("no samples");
    else if (analysis.sectionsCovered < kNoniusSections)
        analysis.problems.push_back(formatText("the capture covers %d of %d sections of the turn; the others are "
                                               "interpolated (capture a full turn)",
                                               analysis.sectionsCovered, kNoniusSections));
    // Sections without samples have a spread of 0 and so cannot trigger the warning.
    const auto widest = std::max_element(analysis.sections.begin(), analysis.sections.end(),
                                         [](const NoniusSection &a, const NoniusSection &b) { return a.spread < b.spread; });
    if (widest->spread >= kUnusableSpread)
        analysis.problems.push_back("within a section the tracks disagree over nearly a whole master period, so no "
                                    "table leaves a margin; calibrate the analog tracks first");
    for (int s = 0; s < kNoniusSections; ++s)
        if (analysis.sections[s].clipped)
            analysis.problems.push_back(formatText("section %d needs an offset beyond the table's range", s));
    return analysis;
}

} // namespace mu
