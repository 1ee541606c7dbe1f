// The bridge between the station's calibration engine and the iC-MU interface library: checks the
// arguments, runs one analysis (two for the nonius table), appends the report and hands back the
// values. Every calibration object and analysis result is freed before a call returns.
#include "phasefit.h"

#include "icmu/mu_interface/mu_interface.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// How much the library is asked to say in verdicts and logs: everything.
constexpr int kDetail = 7;

// Thrown for input the caller can correct; guarded reports it as PHASEFIT_ARGUMENT_ERROR.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when the interface library refuses a call or returns nothing usable. guarded has no
// handler of its own for it: the one for std::exception turns it into PHASEFIT_LIBRARY_ERROR.
struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deleters tie the library's objects and the log file to scopes, so they are released on every
// way out, including a throw between two library calls. unique_ptr does not call a deleter for a
// null pointer.
struct CalibrationDeleter {
    void operator()(MU_Calibration *c) const { MU_Calibration_delete(c); }
};
struct ResultDeleter {
    void operator()(MU_CalibrationAnalyzeResult *r) const { MU_CalibrationAnalyzeResult_delete(r); }
};
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using Calibration = std::unique_ptr<MU_Calibration, CalibrationDeleter>;
using AnalyzeResult = std::unique_ptr<MU_CalibrationAnalyzeResult, ResultDeleter>;
// Null when the log cannot be opened: the call then goes on without a report.
using Log = std::unique_ptr<std::FILE, FileCloser>;

// Copies as much text as fits and always ends it with a zero: a buffer of 8 bytes receives 7
// characters. With no buffer or size 0 nothing is written, so callers may leave out the error
// text.
void copyText(const std::string &text, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void checkAdjustments(const int32_t *values, size_t count, const char *track)
{
    // The count is checked before the pointer, so a missing array passed with count 0 is reported
    // as too short. More than the needed values are accepted, and the extra ones are ignored
    // later.
    if (count < PHASEFIT_TRACK_ADJUSTMENTS)
        throw ArgumentError(std::string("current ") + track + " track adjustments: " + std::to_string(count) +
                            " values given, at least 5 needed");
    if (values == nullptr)
        throw ArgumentError(std::string("current ") + track + " track adjustments missing");
}

void checkSamples(const uint16_t *master, size_t masterCount, const uint16_t *nonius, size_t noniusCount)
{
    if (masterCount != noniusCount)
        throw ArgumentError("master and nonius samples differ in length: " + std::to_string(masterCount) + " and " +
                            std::to_string(noniusCount));
    // Null arrays are accepted when both counts are 0; the empty capture then goes on to the
    // library, which has to judge it.
    if (masterCount > 0 && (master == nullptr || nonius == nullptr))
        throw ArgumentError("sample array missing");
}

void checkConfiguration(int32_t masterPeriods, const char *logPath)
{
    // The list is closed: other powers of two are refused as well. marginScale relies on this,
    // since its shift would turn negative for very large counts.
    if (masterPeriods != 16 && masterPeriods != 32 && masterPeriods != 64 && masterPeriods != 128)
        throw ArgumentError("master periods must be 16, 32, 64 or 128, not " + std::to_string(masterPeriods));
    if (logPath == nullptr)
        throw ArgumentError("log path missing");
}

// Returns a calibration object that already knows its period count; both analyses start from here.
// The unique_ptr owns the object before the second call, so a refused period count does not leak
// it.
Calibration createCalibration(int32_t chipRevision, int32_t masterPeriods)
{
    // Only the low byte of the revision reaches the library: 0x105 would arrive as 0x05.
    Calibration calibration(MU_createCalibration(uint8_t(chipRevision & 0xFF)));
    if (!calibration)
        throw LibraryError("the interface library could not create a calibration object");
    if (MU_Calibration_preconfigureNumberOfMasterPeriods(calibration.get(), masterPeriods) != MU_OK)
        throw LibraryError("the interface library refused " + std::to_string(masterPeriods) + " master periods");
    return calibration;
}

// Runs the library on samples that checkSamples has already found equal in length, which is why
// one count serves both tracks. The caller owns the result.
AnalyzeResult analyze(MU_Calibration *calibration, const uint16_t *master, const uint16_t *nonius, size_t count)
{
    AnalyzeResult result(MU_Calibration_analyzeRawData(calibration, master, nonius, count));
    if (!result)
        throw LibraryError("the interface library could not analyse the samples");
    return result;
}

// Asks for the length first with no buffer, then fetches the text. The extra zeroed byte leaves
// room for a terminator if the reported length does not count it.
std::string analysisLog(const MU_CalibrationAnalyzeResult *result)
{
    const size_t length = MU_Calibration_getAnalyzeResultLog(result, nullptr, 0, kDetail);
    std::vector<char> text(length + 1, '\0');
    MU_Calibration_getAnalyzeResultLog(result, text.data(), text.size(), kDetail);
    return std::string(text.data());
}

// Prints the raw register bytes without applying a sign. A code of -1 held in a seven-bit field as
// 0x7F would show as 127.
void writeRegisterBlock(std::FILE *log, const char *track, const uint8_t r[PHASEFIT_TRACK_ADJUSTMENTS])
{
    std::fprintf(log, "Cosine gain (GX_%s):     %4d (0x%02X)\n", track, r[0], r[0]);
    std::fprintf(log, "Sine offset (VOSS_%s):   %4d (0x%02X)\n", track, r[1], r[1]);
    std::fprintf(log, "Cosine offset (VOSC_%s): %4d (0x%02X)\n", track, r[2], r[2]);
    std::fprintf(log, "Phase (PH_%s):           %4d (0x%02X)\n", track, r[3], r[3]);
    std::fprintf(log, "Phase range (PHR_%s):    %4d (0x%02X)\n", track, r[4], r[4]);
}

// Expects both arrays in the order gain, sine offset, cosine offset, phase, as the library fills
// them in runAnalog.
void writeRelativeTable(std::FILE *log, const double master[4], const double nonius[4])
{
    std::fprintf(log, "Track:             Master |   Nonius\n");
    std::fprintf(log, "  Cosine gain:   %8.4f | %8.4f\n", master[0], nonius[0]);
    std::fprintf(log, "  Sine offset:   %8.4f | %8.4f\n", master[1], nonius[1]);
    std::fprintf(log, "  Cosine offset: %8.4f | %8.4f\n", master[2], nonius[2]);
    std::fprintf(log, "  Phase adjust:  %8.4f | %8.4f\n", master[3], nonius[3]);
    std::fprintf(log, "\n");
}

// Track error steps per half master period: 2^(13 - t), t the whole part of log2(master periods).
int marginScale(int32_t masterPeriods)
{
    // Counts doublings without floating point: for 32 periods t stops at 5 and the result is 1 <<
    // 8 = 256.
    int t = 0;
    while ((int64_t(2) << t) <= masterPeriods)
        ++t;
    return 1 << (13 - t);
}

// Element 0 of parameters is the base offset and elements 1 to 15 are the sections SPO_0 to
// SPO_14. They are printed as raw codes, not as signed offsets.
void writeNoniusReport(std::FILE *log, const uint8_t parameters[PHASEFIT_NONIUS_PARAMETERS], int32_t marginMin,
                       int32_t marginMax, int32_t masterPeriods, const std::string &analysis)
{
    std::fprintf(log, "Optimized nonius track offset parameter values:\n");
    std::fprintf(log, "SPO_BASE: %4d (0x%02X)\n", parameters[0], parameters[0]);
    for (int i = 0; i < 15; ++i) {
        const int value = parameters[i + 1];
        // One blank fewer from SPO_10 on, so the columns line up.
        std::fprintf(log, i < 10 ? "SPO_%d:    %4d (0x%02X)\n" : "SPO_%d:   %4d (0x%02X)\n", i, value, value);
    }
    std::fprintf(log, "\n");
    std::fprintf(log, "SPO MARGIN: \n");
    const double scale = marginScale(masterPeriods);
    // The lower margin is printed with its sign reversed, in percent of half a master period: -32
    // at 32 periods gives 32 / 256, or 12.5. Widening to 64 bits first keeps the negation from
    // overflowing at the smallest int32_t.
    std::fprintf(log, "   MIN: %.1f\n", double(-int64_t(marginMin)) / scale * 100.0);
    std::fprintf(log, "   MAX: %.1f\n", double(marginMax) / scale * 100.0);
    std::fprintf(log, "\n");
    std::fprintf(log, "%s\n", analysis.c_str());
}

// Expects checked arguments and a cleared result. The steps build on each other: the current
// adjustments are installed, the samples analysed, the outcome applied to the calibration, and the
// new absolute values read back from it. The report is written last, so a failed run adds no text
// to the log.
void runAnalog(const int32_t *masterAdjustments, const int32_t *noniusAdjustments, const uint16_t *masterSamples,
               const uint16_t *noniusSamples, size_t count, int32_t masterPeriods, int32_t chipRevision,
               const char *logPath, PhasefitAnalogResult &out)
{
    // Append mode keeps the reports of earlier calls in the file.
    Log log(std::fopen(logPath, "a"));
    Calibration calibration = createCalibration(chipRevision, masterPeriods);

    uint8_t master[PHASEFIT_TRACK_ADJUSTMENTS];
    uint8_t nonius[PHASEFIT_TRACK_ADJUSTMENTS];
    for (int i = 0; i < PHASEFIT_TRACK_ADJUSTMENTS; ++i) {
        // Keeps the low byte only, so a caller may pass a negative value: -1 becomes 0xFF.
        master[i] = uint8_t(masterAdjustments[i] & 0xFF);
        nonius[i] = uint8_t(noniusAdjustments[i] & 0xFF);
    }
    if (MU_Calibration_setCurrentAnalogTrackAdjustments(calibration.get(), master, nonius) != MU_OK)
        throw LibraryError("the interface library refused the current track adjustments");

    AnalyzeResult result = analyze(calibration.get(), masterSamples, noniusSamples, count);
    // The || chain fixes the order: the analysis is applied before the adjustments are read, and
    // the first failure stops the rest. master and nonius held the old values up to here and are
    // overwritten with the new ones.
    if (MU_Calibration_adjustAnalogByAnalyzeResult(calibration.get(), result.get()) != MU_OK ||
        MU_Calibration_getAnalogMasterTrackAdjustments(calibration.get(), master) != MU_OK ||
        MU_Calibration_getAnalogNoniusTrackAdjustments(calibration.get(), nonius) != MU_OK ||
        MU_Calibration_getRelativeMasterTrackAdjustments(result.get(), out.relativeMaster) != MU_OK ||
        MU_Calibration_getRelativeNoniusTrackAdjustments(result.get(), out.relativeNonius) != MU_OK)
        throw LibraryError("the interface library gave no adjustments for the analysis");
    // The verdict goes back with the values, so the caller can refuse to write what the library
    // judges not adjustable.
    out.adjustable = MU_Calibration_isAnalogAnalyzeResultAdjustable(calibration.get(), result.get(), out.message,
                                                                    sizeof out.message, kDetail)
                         ? 1
                         : 0;
    // Guarantees a terminated message for the log and the caller, whatever the library wrote into
    // the buffer. A verdict of not adjustable is no failure: the call still returns PHASEFIT_OK,
    // so callers have to look at adjustable.
    out.message[sizeof out.message - 1] = '\0';
    for (int i = 0; i < PHASEFIT_TRACK_ADJUSTMENTS; ++i) {
        out.master[i] = master[i];
        out.nonius[i] = nonius[i];
    }

    if (log) {
        writeRegisterBlock(log.get(), "M", master);
        writeRegisterBlock(log.get(), "N", nonius);
        writeRelativeTable(log.get(), out.relativeMaster, out.relativeNonius);
        std::fprintf(log.get(), out.adjustable ? "Analyze result is adjustable.\n" : "Analyze result is not adjustable!\n");
        std::fprintf(log.get(), "Message:\n%s\n", out.message);
        std::fprintf(log.get(), "%s\n", analysisLog(result.get()).c_str());
    }
}

// Expects curve buffers with room for count values. Both analyses use the same samples and the
// same calibration object; only the installed table differs between them.
void runNonius(const uint16_t *masterSamples, const uint16_t *noniusSamples, size_t count, int32_t masterPeriods,
               int32_t chipRevision, const char *logPath, PhasefitNoniusResult &out)
{
    Log log(std::fopen(logPath, "a"));
    Calibration calibration = createCalibration(chipRevision, masterPeriods);

    // The first analysis finds the table; the second, with the table installed, shows the margin
    // the chip will have with it.
    std::array<uint8_t, MU_NONIUS_TABLE_SIZE> table{};
    {
        // The inner scope frees the first result before the second analysis begins. The table
        // survives because it was copied into the local array.
        AnalyzeResult first = analyze(calibration.get(), masterSamples, noniusSamples, count);
        if (MU_Calibration_getOptimizedNoniusTrackOffsetTable(first.get(), table.data()) != MU_OK ||
            MU_Calibration_setCurrentNoniusTrackOffsetTable(calibration.get(), table.data()) != MU_OK)
            throw LibraryError("the interface library gave no usable nonius offset table");
    }
    AnalyzeResult second = analyze(calibration.get(), masterSamples, noniusSamples, count);

    uint8_t parameters[PHASEFIT_NONIUS_PARAMETERS];
    // Converts the installed table into the base and section values that are returned and printed.
    if (MU_getNoniusTrackOffsetTableParameters(table.data(), parameters) != MU_OK)
        throw LibraryError("the interface library could not convert the nonius offset table");
    const int32_t length = MU_Calibration_numberOfNoniusCurveSamples(second.get());
    // Checked before any copy, since the library decides the length and the buffers belong to the
    // caller. The test for negative values has to come first, because the cast would turn -1 into
    // a huge size.
    if (length < 0 || size_t(length) > out.curveCapacity)
        throw LibraryError("the interface library gave " + std::to_string(length) + " curve values, the buffers hold " +
                           std::to_string(out.curveCapacity));
    const int32_t *error = MU_Calibration_noniusPhaseError(second.get());
    const int32_t *margin = MU_Calibration_noniusPhaseMargin(second.get());
    if (length > 0 && (error == nullptr || margin == nullptr))
        throw LibraryError("the interface library gave no nonius curves");
    // The curves go to the caller's buffers and stay there after the second result is freed. An
    // empty curve may come with null pointers; the copy then has nothing to do.
    std::copy(error, error + length, out.phaseError);
    std::copy(margin, margin + length, out.phaseMargin);
    out.curveLength = size_t(length);
    std::copy(parameters, parameters + PHASEFIT_NONIUS_PARAMETERS, out.parameters);

    if (log)
        // The report shows the table that is returned (and installed for the margin), not a
        // re-optimisation of the second analysis.
        writeNoniusReport(log.get(), parameters, MU_Calibration_noniusPhaseMarginMin(second.get()),
                          MU_Calibration_noniusPhaseMarginMax(second.get()), masterPeriods, analysisLog(second.get()));
}

// Runs one call, turning every failure into a status code and text; nothing is thrown past here.
template <typename Run, typename Clear>
int guarded(char *errorText, size_t errorTextSize, Clear clear, Run run)
{
    // Emptied first, so a successful call does not leave the text of an earlier failure in the
    // buffer.
    copyText("", errorText, errorTextSize);
    try {
        // On failure each handler calls clear before it writes the text, so the caller does not
        // see values from a half-finished run. The order of the handlers matters: ArgumentError
        // and bad_alloc both derive from std::exception and would be swallowed by its handler if
        // that came first.
        run();
        return PHASEFIT_OK;
    } catch (const ArgumentError &e) {
        clear();
        copyText(e.what(), errorText, errorTextSize);
        return PHASEFIT_ARGUMENT_ERROR;
    } catch (const std::bad_alloc &) {
        clear();
        copyText("out of memory", errorText, errorTextSize);
        return PHASEFIT_LIBRARY_ERROR;
    } catch (const std::exception &e) {
        clear();
        copyText(e.what(), errorText, errorTextSize);
        return PHASEFIT_LIBRARY_ERROR;
    } catch (...) {
        clear();
        copyText("unexpected failure in the calibration bridge", errorText, errorTextSize);
        return PHASEFIT_LIBRARY_ERROR;
    }
}

} // namespace

extern "C" {

// Entry point for the analog adjustments of both tracks. The checks run inside guarded, so a bad
// argument comes back as a status and text like any other failure.
int getAnalogCalibration(const int32_t *masterAdjustments, size_t masterAdjustmentCount,
                         const int32_t *noniusAdjustments, size_t noniusAdjustmentCount,
                         const uint16_t *masterSamples, size_t masterSampleCount, const uint16_t *noniusSamples,
                         size_t noniusSampleCount, int32_t masterPeriods, int32_t chipRevision, const char *logPath,
                         PhasefitAnalogResult *result, char *errorText, size_t errorTextSize)
{
    // Has to cope with a missing record, because guarded also calls it after the check for exactly
    // that has thrown.
    auto clear = [result] {
        if (result != nullptr)
            *result = PhasefitAnalogResult{};
    };
    return guarded(errorText, errorTextSize, clear, [&] {
        if (result == nullptr)
            throw ArgumentError("result record missing");
        checkAdjustments(masterAdjustments, masterAdjustmentCount, "master");
        checkAdjustments(noniusAdjustments, noniusAdjustmentCount, "nonius");
        checkSamples(masterSamples, masterSampleCount, noniusSamples, noniusSampleCount);
        checkConfiguration(masterPeriods, logPath);
        // Starts from an empty record, so fields the run does not reach cannot keep values from an
        // earlier call.
        clear();
        runAnalog(masterAdjustments, noniusAdjustments, masterSamples, noniusSamples, masterSampleCount, masterPeriods,
                  chipRevision, logPath, *result);
    });
}

// Entry point for the nonius offset table. The caller sets curveCapacity and both curve pointers
// in the record before the call; parameters and curveLength are outputs.
int getNoniusCalibration(const uint16_t *masterSamples, size_t masterSampleCount, const uint16_t *noniusSamples,
                         size_t noniusSampleCount, int32_t masterPeriods, int32_t chipRevision, const char *logPath,
                         PhasefitNoniusResult *result, char *errorText, size_t errorTextSize)
{
    // The curve buffers are the caller's: only the values are cleared.
    auto clear = [result] {
        // Resetting the whole record, as the analog call does, would wipe the capacity and buffer
        // pointers that runNonius still needs.
        if (result != nullptr) {
            std::fill(std::begin(result->parameters), std::end(result->parameters), 0);
            result->curveLength = 0;
        }
    };
    return guarded(errorText, errorTextSize, clear, [&] {
        if (result == nullptr)
            throw ArgumentError("result record missing");
        checkSamples(masterSamples, masterSampleCount, noniusSamples, noniusSampleCount);
        checkConfiguration(masterPeriods, logPath);
        // The curves are expected to have one value per sample, so too small a buffer is refused
        // before the two analyses are run.
        if (result->curveCapacity < masterSampleCount)
            throw ArgumentError("curve buffers hold " + std::to_string(result->curveCapacity) + " values, " +
                                std::to_string(masterSampleCount) + " needed");
        // A capacity above 0 promises buffers, so null pointers are refused even when there are no
        // samples. With capacity 0 they are allowed.
        if (result->curveCapacity > 0 && (result->phaseError == nullptr || result->phaseMargin == nullptr))
            throw ArgumentError("curve buffers missing");
        clear();
        runNonius(masterSamples, noniusSamples, masterSampleCount, masterPeriods, chipRevision, logPath, *result);
    });
}

} // extern "C"
