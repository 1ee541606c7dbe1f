/*
 * Runs the built bridge library against simulated encoders and compares the returned values with
 * the report in the log file. A shared fixture gives each of its tests a fresh temporary folder
 * and a loaded bridge; simulated captures then go through the vector wrapper, and the log is read
 * back and checked by line position. Because of that, a change to the report layout has to be
 * matched by the line indexes and format strings here. Further tests cover loading, refused
 * arguments, the plain C entry points, and a whole calibration in which the results of one step
 * are written to the simulated registers before the next capture.
 */
#include "icmu/phasefit/phasefit_client.h"

#include "icmu/mu_interface/register_scaling.h"
#include "icmu/testing/synthetic_encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mu::kDegree;

std::string readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, so the tests check the line count before
    // they index into the report.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // Blank lines are kept, as the fixed line positions need, but a final newline adds no extra
    // entry: "a\n\nb\n" gives three lines.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string printf1(const char *format, int a, int b)
{
    char buffer[128];
    // Callers pass the same value twice, once for the decimal and once for the hexadecimal field:
    // 8 with "%4d (0x%02X)" gives "   8 (0x08)".
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

std::string printf2(const char *format, const char *track, int value)
{
    char buffer[128];
    // The value fills two fields of the format: track "M" and 123 end in " 123 (0x7B)".
    std::snprintf(buffer, sizeof buffer, format, track, value, value);
    return buffer;
}

std::vector<int32_t> registers(const icmu_sim::Registers &r) { return {r.begin(), r.end()}; }

// GoogleTest builds a new fixture object for each test, so every log starts out absent and no
// report leaks from one test into another.
class PhasefitBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
        // loaded bridge.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(bridge.load(QStringLiteral(PHASEFIT_LIBRARY_FILE))) << bridge.errorString().toStdString();
    }

    // Only forms the name and creates nothing, so a test can use the same path to prove that no
    // log was written.
    QString logPath(const char *name = "calibration.log") const { return dir.filePath(QString::fromUtf8(name)); }

    icmu::PhasefitResult<icmu::AnalogCalibration> analog(const icmu_sim::Encoder &encoder, const icmu_sim::Motion &motion,
                                                        const QString &path)
    {
        // The capture and the call use the same registers: the bridge must be told the adjustments
        // that were in force when the samples were taken. The revision 0x12 reappears in the
        // report's capture line.
        const icmu_sim::Capture c = icmu_sim::capture(encoder, motion);
        return bridge.getAnalogCalibration(registers(encoder.master.registers), registers(encoder.nonius.registers),
                                           c.master, c.nonius, encoder.masterPeriods, 0x12, path);
    }

    QTemporaryDir dir;
    icmu::Phasefit bridge;
};

// The encoder whose errors are each a whole number of register steps, so the new registers are
// known exactly: VOSS_M must become -5 (0x7B), GX_N +8.
icmu_sim::Encoder wholeStepEncoder()
{
    icmu_sim::Encoder e;
    e.masterPeriods = 32;
    // The order is sine offset, cosine offset, cosine gain, phase. The registers must oppose the
    // errors, so +5 steps call for -5, held as 128 - 5 = 123 (0x7B), and +10 phase steps for 128 -
    // 10 = 118 (0x76).
    e.master.errors = {5 * mu::kSineOffset.lsb, -3 * mu::kCosineOffset.lsb, 0.0, 10 * mu::kPhaseFine.lsb};
    // Chosen so that the gain error times the correction is exactly one: (1 + error) * (1 + 8
    // steps) = 1, which makes GX_N come out as 8.
    e.nonius.errors = {0.0, 0.0, 1.0 / (1.0 + 8 * mu::kCosineGain.lsb) - 1.0, 0.0};
    return e;
}

TEST(PhasefitPlacement, TheProgramFindsTheBridgeBesideItself)
{
    const QString path = icmu::Phasefit::defaultLibraryPath(QStringLiteral(HC_BUILD_ROOT));
    // Canonical paths are compared so that links and relative parts do not matter. Two missing
    // files would both give an empty path and match, which is why the load below is needed as
    // well.
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(QStringLiteral(PHASEFIT_LIBRARY_FILE)).canonicalFilePath());
    icmu::Phasefit bridge;
    EXPECT_TRUE(bridge.load(path)) << bridge.errorString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(path).absolutePath() + QStringLiteral("/libMU_3SL_interface_64.so")));
}

TEST(PhasefitLoading, AMissingBridgeFailsToLoadAndCallsSaySo)
{
    icmu::Phasefit bridge;
    EXPECT_FALSE(bridge.load(QStringLiteral("/nonexistent/icmu/phasefit")));
    EXPECT_FALSE(bridge.isLoaded());
    EXPECT_FALSE(bridge.errorString().isEmpty());
    // The empty vectors never reach a bridge: the call returns at the loaded check, so the text
    // compared below is the wrapper's own.
    const auto r = bridge.getNoniusCalibration({}, {}, 16, 0, QStringLiteral("x"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, "the calibration bridge is not loaded");
}

TEST_F(PhasefitBridge, AnalogReportHasTheRegisterBlocksRelativeTableVerdictAndAnalysis)
{
    const auto r = analog(wholeStepEncoder(), icmu_sim::Motion{}, logPath());
    ASSERT_TRUE(r) << r.error;
    const icmu::AnalogCalibration &v = *r.value;
    EXPECT_TRUE(v.adjustable) << v.message;
    EXPECT_EQ(v.master[mu::VOSS], 0x7B);
    EXPECT_EQ(v.master[mu::VOSC], 3);
    EXPECT_EQ(v.master[mu::PH], 0x76);
    EXPECT_EQ(v.nonius[mu::GX], 8);

    const std::vector<std::string> l = lines(readFile(logPath()));
    ASSERT_GT(l.size(), 20u);
    EXPECT_EQ(l[1], "Sine offset (VOSS_M):    123 (0x7B)");
    EXPECT_EQ(l[5], "Cosine gain (GX_N):        8 (0x08)");
    // Ordered like the register arrays, so one index picks both the format and the value.
    const char *formats[] = {"Cosine gain (GX_%s):     %4d (0x%02X)", "Sine offset (VOSS_%s):   %4d (0x%02X)",
                             "Cosine offset (VOSC_%s): %4d (0x%02X)", "Phase (PH_%s):           %4d (0x%02X)",
                             "Phase range (PHR_%s):    %4d (0x%02X)"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l[std::size_t(i)], printf2(formats[i], "M", v.master[std::size_t(i)]));
        EXPECT_EQ(l[std::size_t(i) + 5], printf2(formats[i], "N", v.nonius[std::size_t(i)]));
    }

    EXPECT_EQ(l[10], "Track:             Master |   Nonius");
    const char *rows[] = {"  Cosine gain:   ", "  Sine offset:   ", "  Cosine offset: ", "  Phase adjust:  "};
    // Captures the two numbers of a row, each with exactly four decimals, around the " | "
    // separator.
    const std::regex number(R"(^ *(-?\d+\.\d{4}) \| *(-?\d+\.\d{4})$)");
    for (int i = 0; i < 4; ++i) {
        const std::string &row = l[11 + std::size_t(i)];
        ASSERT_EQ(row.rfind(rows[i], 0), 0u) << row;
        const std::string rest = row.substr(std::strlen(rows[i]));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rest, m, number)) << row;
        EXPECT_EQ(rest.size(), 8u + 3u + 8u) << "two 8-wide columns: " << row;
        // Four printed decimals can differ from the returned double by half a unit of the last
        // place, 0.00005.
        EXPECT_NEAR(std::stod(m[1]), v.relativeMaster[std::size_t(i)], 5e-5);
        EXPECT_NEAR(std::stod(m[2]), v.relativeNonius[std::size_t(i)], 5e-5);
    }
    // The relative value keeps its sign and counts register steps: it is near -5 where the
    // register itself holds 123.
    EXPECT_NEAR(v.relativeMaster[mu::VOSS], -5.0, 0.05);
    EXPECT_EQ(l[15], "");
    EXPECT_EQ(l[16], "Analyze result is adjustable.");
    EXPECT_EQ(l[17], "Message:");
    EXPECT_EQ(l[18], lines(v.message).front());
    // The message may run over several lines, so only its first line has a fixed place and the
    // capture line after it is searched for.
    const auto capture = std::find(l.begin(), l.end(), "Capture: 5000 sample pairs, 32 master periods, chip revision 0x12");
    EXPECT_NE(capture, l.end());
}

TEST_F(PhasefitBridge, AResultJudgedNotAdjustableComesBackWithItsVerdict)
{
    icmu_sim::Encoder encoder;
    encoder.nonius.errors.cosineGain = 0.12;  // beyond the reach of GX
    const auto r = analog(encoder, icmu_sim::Motion{}, logPath());
    // An unfavourable verdict is still a successful call: the result holds a value, and only its
    // adjustable flag is false.
    ASSERT_TRUE(r) << r.error;
    EXPECT_FALSE(r.value->adjustable);
    EXPECT_NE(r.value->message.find("GX_N needs"), std::string::npos) << r.value->message;
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find("Analyze result is not adjustable!\nMessage:\n" + r.value->message + "\n"), std::string::npos);
}

TEST_F(PhasefitBridge, TwoCallsAppendTwoReports)
{
    const icmu_sim::Encoder encoder = wholeStepEncoder();
    ASSERT_TRUE(analog(encoder, icmu_sim::Motion{}, logPath()));
    const std::string first = readFile(logPath());
    ASSERT_TRUE(analog(encoder, icmu_sim::Motion{}, logPath()));
    const std::string both = readFile(logPath());
    // Equality with the doubled text shows more than appending: the report may hold nothing that
    // varies between identical calls, such as a time of day.
    EXPECT_EQ(both, first + first);
}

TEST_F(PhasefitBridge, AMissingLogFolderStillGivesTheResults)
{
    const icmu_sim::Encoder encoder = wholeStepEncoder();
    const QString missing = dir.filePath(QStringLiteral("no-such-folder/analog-calibration.log"));
    const auto withoutLog = analog(encoder, icmu_sim::Motion{}, missing);
    const auto withLog = analog(encoder, icmu_sim::Motion{}, logPath());
    ASSERT_TRUE(withoutLog) << withoutLog.error;
    ASSERT_TRUE(withLog);
    // The run with a usable log serves as the reference, so losing the report must not change the
    // numbers either.
    EXPECT_EQ(withoutLog.value->master, withLog.value->master);
    EXPECT_EQ(withoutLog.value->relativeNonius, withLog.value->relativeNonius);
    EXPECT_FALSE(QFileInfo::exists(missing));

    const icmu_sim::Capture c = icmu_sim::capture(encoder, icmu_sim::Motion{});
    const auto nonius = bridge.getNoniusCalibration(c.master, c.nonius, 32, 0, missing);
    ASSERT_TRUE(nonius) << nonius.error;
    EXPECT_EQ(nonius.value->phaseMargin.size(), c.master.size());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The margin equal to 100 percent for a period count. In each case used below the two numbers
// multiply to 8192, for example 32 * 256.
struct MarginCase {
    int masterPeriods;
    int scale;
};

class PhasefitNoniusReport : public PhasefitBridge, public ::testing::WithParamInterface<MarginCase> {};

// The report lists the returned table with its column spacing and the margins of the returned
// curve as percentages of the scale for the master period count.
TEST_P(PhasefitNoniusReport, ShowsTheReturnedTableAndTheMargins)
{
    const MarginCase &m = GetParam();
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = m.masterPeriods;
    // The simulated faults shrink as the period count grows. With 16 periods the offset is 0.1 /
    // 16 = 0.00625 and the master eccentricity 0.3 / (16 * 15) = 0.00125; with 128 periods both
    // are much smaller.
    encoder.nonius.offset = 0.1 / m.masterPeriods;
    encoder.master.eccentricity = 0.3 / (m.masterPeriods * (m.masterPeriods - 1));
    encoder.nonius.eccentricity = 2.0 * encoder.master.eccentricity;
    encoder.noise = 0.016 / m.masterPeriods;
    const icmu_sim::Capture c = icmu_sim::capture(encoder, icmu_sim::Motion{});
    const auto r = bridge.getNoniusCalibration(c.master, c.nonius, m.masterPeriods, 0, logPath());
    ASSERT_TRUE(r) << r.error;
    const icmu::NoniusCalibration &v = *r.value;

    const std::vector<std::string> l = lines(readFile(logPath()));
    // Guards every index used below, the highest being 22.
    ASSERT_GT(l.size(), 22u);
    EXPECT_EQ(l[0], "Optimized nonius track offset parameter values:");
    EXPECT_EQ(l[1], printf1("SPO_BASE: %4d (0x%02X)", v.parameters[0], v.parameters[0]));
    for (int i = 0; i < 15; ++i) {
        const int value = v.parameters[std::size_t(i) + 1];
        const std::string name = "SPO_" + std::to_string(i) + ":";
        // Names with two digits get one space less, so the numbers start in the same column.
        EXPECT_EQ(l[std::size_t(i) + 2], name + std::string(i < 10 ? 4 : 3, ' ') + printf1("%4d (0x%02X)", value, value));
    }
    // States the padding literally, independent of the expression in the loop.
    EXPECT_EQ(l[11].substr(0, 10), "SPO_9:    ");
    EXPECT_EQ(l[12].substr(0, 10), "SPO_10:   ");
    EXPECT_EQ(l[17], "");
    EXPECT_EQ(l[18], "SPO MARGIN: ");

    const auto [low, high] = std::minmax_element(v.phaseMargin.begin(), v.phaseMargin.end());
    char expected[64];
    // The minimum is printed with its sign turned: a lowest margin of -20 on a scale of 256 reads
    // 7.8, just as a highest of +20 does.
    std::snprintf(expected, sizeof expected, "   MIN: %.1f", -*low * 100.0 / m.scale);
    EXPECT_EQ(l[19], expected);
    std::snprintf(expected, sizeof expected, "   MAX: %.1f", *high * 100.0 / m.scale);
    EXPECT_EQ(l[20], expected);
    EXPECT_EQ(l[21], "");
    EXPECT_EQ(l[22].rfind("Capture: 5000 sample pairs, ", 0), 0u) << l[22];

    // The table centres the disagreement: the margin left is smaller than the raw error.
    auto worst = [](const std::vector<int32_t> &curve) {
        const auto [a, b] = std::minmax_element(curve.begin(), curve.end());
        // The largest distance from zero on either side: a curve running from -30 to 12 gives 30.
        return std::max(-*a, *b);
    };
    // The table must at least halve the worst deviation; the next check keeps the raw error within
    // the scale.
    EXPECT_LT(worst(v.phaseMargin), worst(v.phaseError) / 2);
    EXPECT_LE(worst(v.phaseError), m.scale);
}

INSTANTIATE_TEST_SUITE_P(MasterPeriods, PhasefitNoniusReport,
                         ::testing::Values(MarginCase{16, 512}, MarginCase{32, 256}, MarginCase{128, 64}));

// The engine's order: analog step on a forward capture, registers written, analog step on a
// backward capture, then the nonius step; the chip ends calibrated.
TEST_F(PhasefitBridge, CalibratesASyntheticEncoderEndToEnd)
{
    icmu_sim::Encoder encoder;
    encoder.masterPeriods = 32;
    encoder.master.errors = {0.025, -0.02, 0.035, 2.0 * kDegree};
    encoder.nonius.errors = {-0.015, 0.03, -0.025, -1.5 * kDegree};
    encoder.master.eccentricity = 0.0003;
    encoder.nonius.eccentricity = 0.0006;
    encoder.nonius.offset = 0.003;
    encoder.noise = 0.001;
    icmu_sim::Motion motion;
    // A longer capture than the 5000 pairs of a default Motion.
    motion.samples = 25000;
    motion.turns = 2.0;

    for (int direction : {+1, -1}) {
        motion.direction = direction;
        const auto r = analog(encoder, motion, logPath());
        ASSERT_TRUE(r) << r.error;
        ASSERT_TRUE(r.value->adjustable) << r.value->message;
        for (int i = 0; i < 5; ++i) {
            // The new values go into the simulated chip, so the second pass measures an encoder
            // that is already corrected and must build on those registers. Register values are 0
            // to 255, so the narrowing loses nothing.
            encoder.master.registers[std::size_t(i)] = uint8_t(r.value->master[std::size_t(i)]);
            encoder.nonius.registers[std::size_t(i)] = uint8_t(r.value->nonius[std::size_t(i)]);
        }
        // Gives the next capture another seed, so the passes do not repeat the same simulated
        // data.
        ++encoder.seed;
    }
    for (const auto &[track, errors] : {std::pair{encoder.master, encoder.master.errors}, std::pair{encoder.nonius, encoder.nonius.errors}}) {
        // What remains once the registers act against the true errors. Each remainder may be at
        // most one register step, with one percent of slack for the gain.
        const mu::TrackErrors left = icmu_sim::effectiveErrors(errors, track.registers);
        EXPECT_LE(std::abs(left.sineOffset), mu::kSineOffset.lsb);
        EXPECT_LE(std::abs(left.cosineOffset), mu::kCosineOffset.lsb);
        EXPECT_LE(std::abs(left.cosineGain), mu::kCosineGain.lsb * 1.01);
        EXPECT_LE(std::abs(left.phase), mu::kPhaseFine.lsb);
    }

    motion.direction = +1;
    // Taken only after the analog registers are final, so the nonius step sees corrected tracks.
    // It writes a log of its own.
    const icmu_sim::Capture c = icmu_sim::capture(encoder, motion);
    const auto nonius = bridge.getNoniusCalibration(c.master, c.nonius, 32, 0x12, logPath("nonius.log"));
    ASSERT_TRUE(nonius) << nonius.error;
    const auto [low, high] = std::minmax_element(nonius.value->phaseMargin.begin(), nonius.value->phaseMargin.end());
    // This is integer arithmetic against the scale for 32 periods: a worst margin of 30 gives 11
    // and passes, 31 gives 12 and fails.
    EXPECT_LT(std::max(-*low, *high) * 100 / 256, 12);
}

// Bad calls are refused before anything runs: no result values, no log file.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char *name;
    std::size_t masterAdjustments;
    std::size_t noniusAdjustments;
    std::size_t masterSamples;
    std::size_t noniusSamples;
    int masterPeriods;
    const char *error;
};

class PhasefitRefusal : public PhasefitBridge, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PhasefitRefusal, GivesAClearErrorAndWritesNothing)
{
    const Refusal &r = GetParam();
    // The samples are all alike because their content plays no part; only the counts decide these
    // cases.
    const std::vector<uint16_t> master(r.masterSamples, 1000);
    const std::vector<uint16_t> nonius(r.noniusSamples, 1000);
    const auto a = bridge.getAnalogCalibration(std::vector<int32_t>(r.masterAdjustments, 1),
                                               std::vector<int32_t>(r.noniusAdjustments, 1), master, nonius,
                                               r.masterPeriods, 0, logPath());
    EXPECT_FALSE(a);
    EXPECT_EQ(a.status, PHASEFIT_ARGUMENT_ERROR);
    EXPECT_EQ(a.error, r.error);
    // The nonius call takes no adjustments, so the cases with too few registers have nothing in it
    // to refuse and are skipped.
    if (r.masterAdjustments >= 5 && r.noniusAdjustments >= 5) {
        const auto n = bridge.getNoniusCalibration(master, nonius, r.masterPeriods, 0, logPath());
        EXPECT_FALSE(n);
        EXPECT_EQ(n.status, PHASEFIT_ARGUMENT_ERROR);
        EXPECT_EQ(n.error, r.error);
    }
    EXPECT_FALSE(QFileInfo::exists(logPath()));
}

// Each case spoils one argument and leaves the others valid, so the expected text can only come
// from that one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PhasefitRefusal,
    ::testing::Values(
        Refusal{"UnequalSamples", 5, 5, 100, 99, 32, "master and nonius samples differ in length: 100 and 99"},
        Refusal{"FewMasterRegisters", 4, 5, 100, 100, 32, "current master track adjustments: 4 values given, at least 5 needed"},
        Refusal{"NoNoniusRegisters", 5, 0, 100, 100, 32, "current nonius track adjustments: 0 values given, at least 5 needed"},
        Refusal{"OddMasterPeriods", 5, 5, 100, 100, 48, "master periods must be 16, 32, 64 or 128, not 48"}),
    [](const auto &info) { return std::string(info.param.name); });

// What the vector wrapper cannot send: missing pointers, a missing path, short curve buffers.
TEST_F(PhasefitBridge, TheCInterfaceRefusesMissingPointersAndShortBuffers)
{
    QLibrary library(QStringLiteral(PHASEFIT_LIBRARY_FILE));
    ASSERT_TRUE(library.load());
    const auto analogFn = reinterpret_cast<PhasefitAnalogFunction>(library.resolve("getAnalogCalibration"));
    const auto noniusFn = reinterpret_cast<PhasefitNoniusFunction>(library.resolve("getNoniusCalibration"));
    ASSERT_TRUE(analogFn && noniusFn);
    const int32_t regs[5] = {};
    const uint16_t samples[10] = {};
    char error[256];
    PhasefitAnalogResult a{};
    // A marker: the check for zero below shows that a refused call clears the record instead of
    // leaving old values in it.
    a.master[0] = 77;

    EXPECT_EQ(analogFn(regs, 5, regs, 5, samples, 10, samples, 10, 32, 0, nullptr, &a, error, sizeof error),
              PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(error, "log path missing");
    EXPECT_EQ(a.master[0], 0);
    EXPECT_EQ(analogFn(regs, 5, regs, 5, nullptr, 10, samples, 10, 32, 0, "x", &a, error, sizeof error),
              PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(error, "sample array missing");
    EXPECT_EQ(analogFn(nullptr, 5, regs, 5, samples, 10, samples, 10, 32, 0, "x", &a, error, sizeof error),
              PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(error, "current master track adjustments missing");
    // Without a result record there is nothing to clear, and the call must still return its
    // status.
    EXPECT_EQ(analogFn(regs, 5, regs, 5, samples, 10, samples, 10, 32, 0, "x", nullptr, error, sizeof error),
              PHASEFIT_ARGUMENT_ERROR);

    int32_t curve[9];
    PhasefitNoniusResult n{};
    // Both curves may share one array here because a refused call writes no curve values. Nine
    // places against ten samples is one too few.
    n.phaseError = curve;
    n.phaseMargin = curve;
    n.curveCapacity = 9;
    EXPECT_EQ(noniusFn(samples, 10, samples, 10, 32, 0, "x", &n, error, sizeof error), PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(error, "curve buffers hold 9 values, 10 needed");
    EXPECT_EQ(n.phaseError, curve);  // the caller's buffers stay the caller's
    // The stated capacity now suffices, which leaves the null pointer as the reason for refusal.
    n.curveCapacity = 10;
    n.phaseMargin = nullptr;
    EXPECT_EQ(noniusFn(samples, 10, samples, 10, 32, 0, "x", &n, error, sizeof error), PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(error, "curve buffers missing");
    // An error text that does not fit is cut, and still terminated.
    char tiny[5];
    // Five bytes hold four characters and the terminator, so the message about differing sample
    // counts is cut to "mast".
    EXPECT_EQ(analogFn(regs, 5, regs, 5, samples, 10, samples, 9, 32, 0, "x", &a, tiny, sizeof tiny), PHASEFIT_ARGUMENT_ERROR);
    EXPECT_STREQ(tiny, "mast");
    // None of the refused calls above that named "x" as their log may have created it in the
    // working folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("x")));
}

} // namespace
