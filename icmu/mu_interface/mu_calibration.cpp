// The calibration objects and analysis results behind the C interface of mu_interface.h.
#include "mu_interface.h"

#include "nonius_analysis.h"
#include "register_scaling.h"
#include "text_format.h"
#include "track_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

using Registers = std::array<uint8_t, MU_TRACK_ADJUSTMENT_SIZE>;

// Keeps what is currently set in the chip and turns a raw capture into new register values. A
// caller creates this object, sets the period count, the track registers and the nonius table to
// those in force during the capture, and then analyses the samples. The analysis copies these
// settings into a separate result, fits each track, plans its registers and, for a supported
// period count, analyses the nonius. Verdict, log, curves and optimised table are read from that
// result; the planned registers come back here only through
// MU_Calibration_adjustAnalogByAnalyzeResult. The caller deletes both objects.
struct MU_Calibration {
    uint8_t revision = 0;
    // Stays 0 until a supported count is accepted.
    int masterPeriods = 0;
    // Indexed by mu::GX, VOSS, VOSC, PH and PHR, as are the nonius bytes and each track's current
    // and target. The plan is relative to these values, so they must match what the chip used
    // while sampling.
    Registers master{};
    Registers nonius{};
    mu::NoniusTable table;
};

namespace {

// One track's part of a result. The suffix, current registers and fit are filled in first;
// planAdjustment derives the rest from them.
struct TrackAdjustment {
    const char *suffix = "";          // register name suffix, "M" or "N"
    mu::TrackFit fit;
    Registers current{};
    // Equal to current when the fit failed, so applying it then changes nothing.
    Registers target{};
    // Wanted minus current in register steps, in the order gain, sine offset, cosine offset,
    // phase. These are neither rounded nor clamped, so they can differ from target minus current,
    // and they stay zero when the fit failed.
    std::array<double, MU_RELATIVE_ADJUSTMENT_COUNT> relative{};
    std::vector<std::string> limits;  // registers whose wanted value is beyond their range
};

} // namespace

// A snapshot: settings changed on the calibration object later do not alter it. It also owns the
// curves whose pointers are handed out through the C interface.
struct MU_CalibrationAnalyzeResult {
    uint8_t revision = 0;
    int masterPeriods = 0;
    // Sample pairs analysed, 0 when either sample array was null.
    std::size_t count = 0;
    TrackAdjustment master;
    TrackAdjustment nonius;
    // False when the period count was not a supported one; the track fits are made regardless.
    bool noniusAnalysed = false;
    mu::NoniusAnalysis noniusAnalysis;
    mu::NoniusTable installed;
};

namespace {

// Picks the register value nearest to `wanted`, noting when the register cannot hold it.
uint8_t toRegister(const mu::RegisterScaling &scaling, double wanted, const TrackAdjustment &track,
                   std::vector<std::string> &limits)
{
    // Rounding comes before the range check, so a value less than half a step past the end still
    // counts as held. With a range of -63..63, 63.4 becomes 63 without a note, while 70.4 becomes
    // 70, is noted and is held as 63.
    const long code = std::lround(wanted);
    const long held = std::clamp<long>(code, scaling.minCode(), scaling.maxCode());
    if (held != code)
        limits.push_back(mu::formatText("%s_%s needs %ld, beyond its range %d..%d", scaling.name, track.suffix, code,
                                        scaling.minCode(), scaling.maxCode()));
    return scaling.encode(int(held));
}

// The register values that cancel the errors measured with the current ones applied, and the
// change in register steps (the relative adjustments).
void planAdjustment(TrackAdjustment &track)
{
    // Set before the early return, so a failed fit still leaves a complete set of registers.
    track.target = track.current;
    if (!track.fit.valid)
        return;
    const mu::TrackErrors &e = track.fit.errors;
    const Registers &now = track.current;

    const double gain = mu::kCosineGain.decode(now[mu::GX]);
    // Gain corrections multiply: the factor now applied, 1 + code * lsb, is divided by the factor
    // still measured. From code 0 with a measured gain error of +2 %, the new factor is 1 / 1.02 =
    // 0.9804, a change of -1.96 %, which is then divided by the step size.
    const double gainWanted = ((1.0 + gain * mu::kCosineGain.lsb) / (1.0 + e.cosineGain) - 1.0) / mu::kCosineGain.lsb;
    const double sine = mu::kSineOffset.decode(now[mu::VOSS]);
    // Offsets add, so the remaining error is converted to steps and subtracted: code 10 with an
    // error worth 3 steps wants 7.
    const double sineWanted = sine - e.sineOffset / mu::kSineOffset.lsb;
    const double cosine = mu::kCosineOffset.decode(now[mu::VOSC]);
    const double cosineWanted = cosine - e.cosineOffset / mu::kCosineOffset.lsb;

    const mu::RegisterScaling &phaseNow = mu::phaseScaling(now[mu::PHR] & 1);
    // The range bit selects the step size, so the phase is computed as an angle here; codes of the
    // two ranges cannot be compared directly.
    const double phaseWanted = phaseNow.decode(now[mu::PH]) * phaseNow.lsb - e.phase;
    // The fine range is preferred while the wanted phase lies within half a step of its largest
    // code, where rounding can still reach it. If that code were 63, a wanted 63.4 would stay in
    // range 0 and 64 would move to range 1.
    const int range = std::abs(phaseWanted / mu::kPhaseFine.lsb) <= mu::kPhaseFine.maxCode() + 0.5 ? 0 : 1;
    const mu::RegisterScaling &phaseNew = mu::phaseScaling(range);
    const double phaseSteps = phaseWanted / phaseNew.lsb;

    // Each call may add a note to the track's limits, and one note is enough to make the whole
    // result not adjustable.
    track.target[mu::GX] = toRegister(mu::kCosineGain, gainWanted, track, track.limits);
    track.target[mu::VOSS] = toRegister(mu::kSineOffset, sineWanted, track, track.limits);
    track.target[mu::VOSC] = toRegister(mu::kCosineOffset, cosineWanted, track, track.limits);
    track.target[mu::PH] = toRegister(phaseNew, phaseSteps, track, track.limits);
    // Must be stored together with PH, whose code only has meaning in the range chosen above.
    track.target[mu::PHR] = uint8_t(range);
    // The present phase is first expressed in steps of the new range, so the difference has one
    // unit. If the new step were twice the old one, a present code of 10 would count as 5.
    track.relative = {gainWanted - gain, sineWanted - sine, cosineWanted - cosine,
                      phaseSteps - phaseNow.decode(now[mu::PH]) * phaseNow.lsb / phaseNew.lsb};
}

// One failed fit or one clamped register on either track is enough for a no. The nonius analysis
// has no say in it.
bool isAdjustable(const MU_CalibrationAnalyzeResult &r)
{
    return r.master.fit.valid && r.nonius.fit.valid && r.master.limits.empty() && r.nonius.limits.empty();
}

// Any suffix other than M reads as Nonius, so the suffix has to be set before a track is reported.
const char *trackName(const TrackAdjustment &track) { return track.suffix[0] == 'M' ? "Master" : "Nonius"; }

// These are the errors left over with the current registers applied. Offsets and gain are
// fractions, shown as percent: 0.012 prints as +1.200 %.
std::string measuredErrors(const TrackAdjustment &track)
{
    const mu::TrackErrors &e = track.fit.errors;
    return mu::formatText("%s track: sine offset %+.3f %%, cosine offset %+.3f %%, cosine gain %+.3f %%, "
                          "phase %+.3f deg\n",
                          trackName(track), 100.0 * e.sineOffset, 100.0 * e.cosineOffset, 100.0 * e.cosineGain,
                          e.phase / mu::kDegree);
}

// Bit 1 of detail selects the verdict and its reasons, bit 2 the measured errors, so 3 gives both.
// Every piece ends in a newline, and the caller drops the last one.
std::string verdictMessage(const MU_CalibrationAnalyzeResult &r, int detail)
{
    std::string text;
    if (detail & 1) {
        if (isAdjustable(r))
            text += "Both tracks analysed; the new adjustments lie within the register ranges.\n";
        // Adds nothing after the success line, since an adjustable result has two valid fits and
        // no limits. A track whose fit failed has no limits to list either, because its planning
        // stopped early.
        for (const TrackAdjustment *track : {&r.master, &r.nonius}) {
            if (!track->fit.valid)
                text += mu::formatText("%s track not analysed: %s.\n", trackName(*track), track->fit.problem.c_str());
            for (const std::string &limit : track->limits)
                text += limit + "; the value given is the range's end.\n";
        }
    }
    if (detail & 2)
        for (const TrackAdjustment *track : {&r.master, &r.nonius})
            if (track->fit.valid)
                text += measuredErrors(*track);
    return text;
}

std::string registerLine(const TrackAdjustment &track, const mu::RegisterScaling &scaling, int index)
{
    const int from = scaling.decode(track.current[index]);
    const int to = scaling.decode(track.target[index]);
    const std::string name = std::string(scaling.name) + "_" + track.suffix;
    // The relative changes cover four registers only; the range bit has no entry there, so its own
    // difference is printed.
    return mu::formatText("  %-6s %+4d -> %+4d (%+.2f steps)\n", name.c_str(), from, to,
                          index == mu::PHR ? double(to - from) : track.relative[std::size_t(index)]);
}

std::string trackLog(const TrackAdjustment &track)
{
    const mu::TrackFit &fit = track.fit;
    std::string text = mu::formatText("%s track: %zu samples, travel %+.2f periods, largest step %.4f periods\n",
                                      trackName(track), fit.samples, fit.travel, fit.largestStep);
    // The errors and the planned registers mean nothing without a valid fit, so the log gives the
    // reason and ends here.
    if (!fit.valid) {
        text += "  not analysed: " + fit.problem + "\n";
        return text;
    }
    const mu::TrackErrors &e = fit.errors;
    const mu::TrackErrors &se = fit.standardError;
    text += mu::formatText("  residual %.5f periods rms\n", fit.residualRms);
    // The bracketed figure is the fit's standard error in the same unit. The millivolts are the
    // offset fraction times the nominal amplitude.
    text += mu::formatText("  sine offset   %+8.3f %% (+-%.3f) = %+7.2f mV\n", 100.0 * e.sineOffset,
                           100.0 * se.sineOffset, e.sineOffset * mu::kNominalAmplitudeMillivolt);
    text += mu::formatText("  cosine offset %+8.3f %% (+-%.3f) = %+7.2f mV\n", 100.0 * e.cosineOffset,
                           100.0 * se.cosineOffset, e.cosineOffset * mu::kNominalAmplitudeMillivolt);
    text += mu::formatText("  cosine gain   %+8.3f %% (+-%.3f)\n", 100.0 * e.cosineGain, 100.0 * se.cosineGain);
    text += mu::formatText("  phase         %+8.3f deg (+-%.3f)\n", e.phase / mu::kDegree, se.phase / mu::kDegree);
    // The phase row has to use the scaling of the planned range, which may differ from the current
    // one.
    const mu::RegisterScaling &phaseNew = mu::phaseScaling(track.target[mu::PHR] & 1);
    text += registerLine(track, mu::kCosineGain, mu::GX);
    text += registerLine(track, mu::kSineOffset, mu::VOSS);
    text += registerLine(track, mu::kCosineOffset, mu::VOSC);
    text += registerLine(track, phaseNew, mu::PH);
    text += registerLine(track, mu::kPhaseRange, mu::PHR);
    return text;
}

// The multiplication by 100.0 comes first and makes the division a floating-point one: 128 steps
// at a scale of 512 give 25 %, where integer division would give 0.
double percentOfLimit(int32_t steps, int scale) { return 100.0 * steps / scale; }

std::string noniusLog(const MU_CalibrationAnalyzeResult &r)
{
    const mu::NoniusAnalysis &a = r.noniusAnalysis;
    // Without an analysis the scale and the sections below hold no measured values.
    if (!r.noniusAnalysed)
        return "Nonius: not analysed (master periods not configured)\n";
    std::string text = mu::formatText(
        "Nonius: disagreement %+.1f %% .. %+.1f %% of the synchronisation limit, %+.1f %% .. %+.1f %% after the "
        "installed table\n",
        percentOfLimit(a.errorMin, a.scale), percentOfLimit(a.errorMax, a.scale), percentOfLimit(a.marginMin, a.scale),
        percentOfLimit(a.marginMax, a.scale));
    text += "  section  samples  centre %  spread %\n";
    for (int s = 0; s < mu::kNoniusSections; ++s) {
        const mu::NoniusSection &section = a.sections[std::size_t(s)];
        // A section no sample fell into has no centre or spread, so dashes are printed in place of
        // numbers that would look measured.
        if (section.samples == 0)
            text += mu::formatText("  %7d  %7zu         -         -\n", s, section.samples);
        else
            text += mu::formatText("  %7d  %7zu  %+8.1f  %8.1f\n", s, section.samples, 200.0 * section.centre,
                                   200.0 * section.spread);
    }
    // Entry 0 is the base and entries 1 to 15 are SPO_0 to SPO_14, so the loop index is one ahead
    // of the register's number.
    const auto p = a.optimized.parameters();
    text += mu::formatText("  optimised table: SPO_BASE %d, SPO_0..SPO_14", p[0]);
    for (int s = 1; s < 16; ++s)
        text += mu::formatText(" %d", p[std::size_t(s)]);
    text += "\n";
    for (const std::string &problem : a.problems)
        text += "  note: " + problem + "\n";
    return text;
}

// Detail is a bit mask: 1 for the capture line, 2 for both tracks, 4 for the nonius. 7 gives
// everything and 0 an empty text.
std::string analysisLog(const MU_CalibrationAnalyzeResult &r, int detail)
{
    std::string text;
    if (detail & 1)
        text += mu::formatText("Capture: %zu sample pairs, %d master periods, chip revision 0x%02X\n", r.count,
                               r.masterPeriods, r.revision);
    if (detail & 2)
        text += trackLog(r.master) + trackLog(r.nonius);
    if (detail & 4)
        text += noniusLog(r);
    // Lets the caller add its own line end, and keeps the reported length equal to the visible
    // text.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Cuts the text to fit and always ends it with a zero byte when there is room for one: with size
// 5, "Nonius" becomes "Noni". A null buffer or a size of 0 writes nothing, which lets callers ask
// for a verdict or a length alone.
void copyText(const std::string &text, char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

extern "C" {

// A string literal, so the caller must not free it.
const char *MU_stationModelDescription(void)
{
    return "sine/cosine fits of the raw tracks and a nonius offset table that centres their disagreement";
}

MU_Calibration *MU_createCalibration(uint8_t chipRevision)
{
    // The non-throwing form reports a failed allocation as null, since an exception must not pass
    // into a C caller.
    auto *calibration = new (std::nothrow) MU_Calibration;
    if (calibration != nullptr)
        calibration->revision = chipRevision;
    return calibration;
}

// Null is allowed, as for any C++ delete.
void MU_Calibration_delete(MU_Calibration *calibration) { delete calibration; }

int MU_Calibration_preconfigureNumberOfMasterPeriods(MU_Calibration *calibration, int masterPeriods)
{
    if (calibration == nullptr)
        return MU_ERR_NULL;
    // A refused count leaves the earlier one in place.
    if (!mu::isSupportedMasterPeriods(masterPeriods))
        return MU_ERR_ARGUMENT;
    calibration->masterPeriods = masterPeriods;
    return MU_OK;
}

// All pointers are checked before the first copy, so a call that fails changes neither track.
// Exactly five bytes are read from each array.
int MU_Calibration_setCurrentAnalogTrackAdjustments(MU_Calibration *calibration, const uint8_t master[5],
                                                    const uint8_t nonius[5])
{
    if (calibration == nullptr || master == nullptr || nonius == nullptr)
        return MU_ERR_NULL;
    std::copy(master, master + MU_TRACK_ADJUSTMENT_SIZE, calibration->master.begin());
    std::copy(nonius, nonius + MU_TRACK_ADJUSTMENT_SIZE, calibration->nonius.begin());
    return MU_OK;
}

MU_CalibrationAnalyzeResult *MU_Calibration_analyzeRawData(MU_Calibration *calibration, const uint16_t *masterSamples,
                                                           const uint16_t *noniusSamples, size_t count)
{
    if (calibration == nullptr)
        return nullptr;
    try {
        // A missing array turns the capture into an empty one, so the spans below never cover a
        // null pointer with a length. The caller still gets a result whose log can be read.
        if (masterSamples == nullptr || noniusSamples == nullptr)
            count = 0;
        const std::span<const uint16_t> master(masterSamples, count);
        const std::span<const uint16_t> nonius(noniusSamples, count);
        // Held by a smart pointer until the end, so an exception in a fit or in the analysis frees
        // the half-filled result.
        auto result = std::make_unique<MU_CalibrationAnalyzeResult>();
        result->revision = calibration->revision;
        result->masterPeriods = calibration->masterPeriods;
        result->count = count;
        result->installed = calibration->table;
        result->master.suffix = "M";
        result->master.current = calibration->master;
        result->master.fit = mu::fitTrack(master);
        // Must come after the suffix, current registers and fit are set: the plan starts from the
        // current registers, and its notes carry the suffix.
        planAdjustment(result->master);
        result->nonius.suffix = "N";
        result->nonius.current = calibration->nonius;
        result->nonius.fit = mu::fitTrack(nonius);
        planAdjustment(result->nonius);
        if (mu::isSupportedMasterPeriods(calibration->masterPeriods)) {
            // The installed table goes in as well, because the margin curve is the disagreement
            // left after that table.
            result->noniusAnalysis = mu::analyzeNonius(master, nonius, calibration->masterPeriods, calibration->table);
            result->noniusAnalysed = true;
        }
        // Ownership passes to the caller, who returns it through
        // MU_CalibrationAnalyzeResult_delete.
        return result.release();
    } catch (...) {
        return nullptr;
    }
}

void MU_CalibrationAnalyzeResult_delete(MU_CalibrationAnalyzeResult *result) { delete result; }

// Takes over the planned registers so that the next capture is planned from them. The verdict is
// not consulted, so clamped values are taken too; a track whose fit failed gets back the registers
// it had when it was analysed.
int MU_Calibration_adjustAnalogByAnalyzeResult(MU_Calibration *calibration, const MU_CalibrationAnalyzeResult *result)
{
    if (calibration == nullptr || result == nullptr)
        return MU_ERR_NULL;
    calibration->master = result->master.target;
    calibration->nonius = result->nonius.target;
    return MU_OK;
}

// Gives the registers last set or last taken from a result, whichever came later.
int MU_Calibration_getAnalogMasterTrackAdjustments(const MU_Calibration *calibration, uint8_t out[5])
{
    if (calibration == nullptr || out == nullptr)
        return MU_ERR_NULL;
    std::copy(calibration->master.begin(), calibration->master.end(), out);
    return MU_OK;
}

int MU_Calibration_getAnalogNoniusTrackAdjustments(const MU_Calibration *calibration, uint8_t out[5])
{
    if (calibration == nullptr || out == nullptr)
        return MU_ERR_NULL;
    std::copy(calibration->nonius.begin(), calibration->nonius.end(), out);
    return MU_OK;
}

// Writes the four unrounded step changes in the order gain, sine offset, cosine offset, phase.
// They are zero for a track whose fit failed.
int MU_Calibration_getRelativeMasterTrackAdjustments(const MU_CalibrationAnalyzeResult *result, double out[4])
{
    if (result == nullptr || out == nullptr)
        return MU_ERR_NULL;
    std::copy(result->master.relative.begin(), result->master.relative.end(), out);
    return MU_OK;
}

int MU_Calibration_getRelativeNoniusTrackAdjustments(const MU_CalibrationAnalyzeResult *result, double out[4])
{
    if (result == nullptr || out == nullptr)
        return MU_ERR_NULL;
    std::copy(result->nonius.relative.begin(), result->nonius.relative.end(), out);
    return MU_OK;
}

int MU_Calibration_isAnalogAnalyzeResultAdjustable(const MU_Calibration *calibration,
                                                   const MU_CalibrationAnalyzeResult *result, char *message,
                                                   size_t size, int detail)
{
    // Building the message allocates memory, so a failure there is turned into a plain no.
    try {
        if (calibration == nullptr || result == nullptr) {
            copyText("No calibration object or analysis result.", message, size);
            return 0;
        }
        // A result belongs to the period count it was made with: after switching from 16 to 32, an
        // older result is refused although its own fits may be valid.
        if (calibration->masterPeriods != result->masterPeriods) {
            copyText("The analysis was made for another number of master periods.", message, size);
            return 0;
        }
        std::string text = verdictMessage(*result, detail);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        copyText(text, message, size);
        // The answer does not depend on detail, which only chooses the text; with detail 0 the
        // message is empty.
        return isAdjustable(*result) ? 1 : 0;
    } catch (...) {
        copyText("Out of memory.", message, size);
        return 0;
    }
}

// Returns the full length without the terminator, even when the buffer was shorter. A caller can
// pass a null buffer first, then allocate the returned length plus one. If the text has 1200
// characters and size is 1000, 999 are copied and 1200 is returned.
size_t MU_Calibration_getAnalyzeResultLog(const MU_CalibrationAnalyzeResult *result, char *buffer, size_t size,
                                          int detail)
{
    if (result == nullptr) {
        copyText("", buffer, size);
        return 0;
    }
    try {
        const std::string text = analysisLog(*result, detail);
        copyText(text, buffer, size);
        return text.size();
    } catch (...) {
        copyText("", buffer, size);
        return 0;
    }
}

int MU_Calibration_getOptimizedNoniusTrackOffsetTable(const MU_CalibrationAnalyzeResult *result, uint8_t table[17])
{
    if (result == nullptr || table == nullptr)
        return MU_ERR_NULL;
    // Written in the 17-byte form that MU_Calibration_setCurrentNoniusTrackOffsetTable takes back.
    const auto bytes = result->noniusAnalysis.optimized.toBytes();
    std::copy(bytes.begin(), bytes.end(), table);
    return MU_OK;
}

int MU_Calibration_setCurrentNoniusTrackOffsetTable(MU_Calibration *calibration, const uint8_t table[17])
{
    if (calibration == nullptr || table == nullptr)
        return MU_ERR_NULL;
    // Parsed into a separate value first, so a table that cannot be read leaves the installed one
    // as it was. An accepted table affects later analyses only.
    const auto parsed = mu::NoniusTable::fromBytes(table);
    if (!parsed)
        return MU_ERR_ARGUMENT;
    calibration->table = *parsed;
    return MU_OK;
}

// Needs no calibration object. The 16 values are the base followed by SPO_0 to SPO_14.
int MU_getNoniusTrackOffsetTableParameters(const uint8_t table[17], uint8_t parameters[16])
{
    if (table == nullptr || parameters == nullptr)
        return MU_ERR_NULL;
    const auto parsed = mu::NoniusTable::fromBytes(table);
    if (!parsed)
        return MU_ERR_ARGUMENT;
    const auto p = parsed->parameters();
    std::copy(p.begin(), p.end(), parameters);
    return MU_OK;
}

// The pointer leads into the result and dies with it. Null stands for both a missing result and an
// empty curve, so a caller must test it before reading.
const int32_t *MU_Calibration_noniusPhaseError(const MU_CalibrationAnalyzeResult *result)
{
    return result == nullptr || result->noniusAnalysis.phaseError.empty() ? nullptr
                                                                           : result->noniusAnalysis.phaseError.data();
}

const int32_t *MU_Calibration_noniusPhaseMargin(const MU_CalibrationAnalyzeResult *result)
{
    return result == nullptr || result->noniusAnalysis.phaseMargin.empty() ? nullptr
                                                                            : result->noniusAnalysis.phaseMargin.data();
}

// The length comes from the phase error curve, and is 0 for a null result.
int32_t MU_Calibration_numberOfNoniusCurveSamples(const MU_CalibrationAnalyzeResult *result)
{
    return result == nullptr ? 0 : int32_t(result->noniusAnalysis.phaseError.size());
}

// In the same steps as the curves, not in percent; the log divides it by the analysis scale. A
// null result gives 0, which looks the same as a real margin of 0.
int32_t MU_Calibration_noniusPhaseMarginMax(const MU_CalibrationAnalyzeResult *result)
{
    return result == nullptr ? 0 : result->noniusAnalysis.marginMax;
}

int32_t MU_Calibration_noniusPhaseMarginMin(const MU_CalibrationAnalyzeResult *result)
{
    return result == nullptr ? 0 : result->noniusAnalysis.marginMin;
}

} // extern "C"
