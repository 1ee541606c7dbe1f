// The calibration engine against a simulated actuator with iC-MU chips, on a hand-moved clock: a
// whole run recovers the chip's signal errors and WRITE fills its EEPROM; missing echoes, a silent
// stream, a result the library will not vouch for and an unread chip revision end the run without
// writing; the raw stream's bad packets are dropped and counted.
#include "icmu/icmu_calibration.h"
#include "icmu/testing/board_link.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using icmu::CalibrationSettings;
using icmu::IcmuCalibration;
using icmu::JointType;
using icmu::SequenceEnd;
using StepResult = IcmuCalibration::StepResult;

namespace {

// Differs from the default device_id of 1, so an engine that ignored its settings would not
// address the simulated board; DEVICE + 1 serves as the foreign device.
constexpr int DEVICE = 3;

int pid(PacketID id)
{
    return static_cast<int>(id);
}

// Errors a whole number of register steps away, so the registers that cancel them are known.
mu::TrackErrors master_errors()
{
    // The four values are sine offset, cosine offset, cosine gain and phase, in that order.
    return {4 * mu::kSineOffset.lsb, -3 * mu::kCosineOffset.lsb, 0.0, 6 * mu::kPhaseFine.lsb};
}
mu::TrackErrors nonius_errors()
{
    // One plus this gain error is the reciprocal of one plus five gain steps, so a correction of
    // five steps brings the product back to 1.
    return {-2 * mu::kSineOffset.lsb, 0.0, 1.0 / (1.0 + 5 * mu::kCosineGain.lsb) - 1.0, 0.0};
}

// Register fields and the packet choice are process-wide, so what one test leaves there would
// reach the next; the fixture resets them around each test.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with a bridge that did not load.
        ASSERT_TRUE(bridge.load(QStringLiteral(PHASEFIT_LIBRARY_FILE))) << bridge.errorString().toStdString();
        chip.table.forget_all();
        // The input encoder test switches to the inner packets, so the outer ones are chosen again
        // here.
        icmu::ICMU50RegisterValue::set_packets(icmu::OUTER_PACKETS);
        // Both chips get the same errors, so the same expectations serve whichever encoder a test
        // calibrates.
        for (auto *c : {&link.board->outer, &link.board->inner}) {
            c->encoder.masterPeriods = 16;
            c->encoder.master.errors = master_errors();
            c->encoder.nonius.errors = nonius_errors();
        }
    }
    void TearDown() override { chip.table.forget_all(); }

    // Builds the engine over the fixture's link, bridge and chip. The returned reference dies with
    // the next call, which replaces the engine. Device, sample count and period are overwritten
    // whatever the caller passed; the 250 mA drive is filled in only when the caller chose neither
    // drive, so an open-loop test stays free of current commands.
    IcmuCalibration &engine(CalibrationSettings s = {})
    {
        s.device_id = DEVICE;
        if (!s.current_ma && !s.openloop_magnitude)
            s.current_ma = 250.0;
        s.samples = 3000;
        s.period_ms = 5;
        made = std::make_unique<IcmuCalibration>(link, bridge, chip, s, dir.path());
        return *made;
    }
    // Lines and stages are appended and not cleared here, so a test that runs twice has to empty
    // them itself. The relative hook stays empty, and calling an empty std::function throws.
    SequenceEnd run(IcmuCalibration &e, int mode = 31, int iterations = 1)
    {
        icmu::SequenceHooks hooks;
        hooks.line = [this](const std::string &text, icmu::SequenceHooks::Kind) { lines.push_back(text); };
        hooks.stage = [this](int s) { stages.push_back(s); };
        return icmu::run_calibration_sequence(e, link, mode, iterations, hooks);
    }
    // Judges the registers by the error they leave behind, not by equality with one expected set,
    // because a fit may settle on a neighbouring step. The factor 1.01 allows one full step plus
    // rounding.
    static void expect_cancels(const icmu_sim::Registers &got, const mu::TrackErrors &errors, const char *track)
    {
        const icmu_sim::Registers want = icmu_sim::cancellingRegisters(errors);
        const mu::TrackErrors left = icmu_sim::effectiveErrors(errors, got);
        // Within one register step of each error.
        EXPECT_LE(std::abs(left.sineOffset), 1.01 * mu::kSineOffset.lsb) << track;
        EXPECT_LE(std::abs(left.cosineOffset), 1.01 * mu::kCosineOffset.lsb) << track;
        EXPECT_LE(std::abs(left.cosineGain), 1.01 * mu::kCosineGain.lsb) << track;
        // The size of a phase step depends on the fifth register, so the tolerance follows the
        // range the chip ended up with.
        EXPECT_LE(std::abs(left.phase), 1.01 * mu::phaseScaling(got[4]).lsb) << track;
        (void)want;
    }

    QTemporaryDir dir;
    icmu::Phasefit bridge;
    icmu::ICMU150Settings chip;
    icmu_sim::BoardLink link{DEVICE};
    // Declared after the link, bridge and chip, to which the engine keeps references, so it is
    // destroyed before them.
    std::unique_ptr<IcmuCalibration> made;
    std::vector<std::string> lines;
    std::vector<int> stages;
};

TEST_F(Engine, AFullRunOnADcMotorRecoversTheChipsErrorsAndWriteFillsTheEeprom)
{
    IcmuCalibration &e = engine();
    EXPECT_EQ(run(e), SequenceEnd::Complete) << e.encoder_error_str();
    EXPECT_EQ(e.encoder_error(), 0);
    const auto &board = *link.board;
    expect_cancels(icmu_sim::IcmuChipBoard::master_registers(board.outer), master_errors(), "master");
    expect_cancels(icmu_sim::IcmuChipBoard::nonius_registers(board.outer), nonius_errors(), "nonius");
    // Run-time configuration for 16 periods: MPC 4, OUT_MSB 4, OUT_ZERO 6, MODE_ST 0.
    EXPECT_EQ(board.outer.registers[15] & 0x0F, 4);
    // Both fields share register 17: 6 in the top three bits and 4 in the low five give 196.
    EXPECT_EQ(board.outer.registers[17], (6 << 5) | 4);
    EXPECT_EQ((board.outer.registers[18] >> 4) & 3, 0);
    EXPECT_FALSE(e.nonius_phase_margin().empty());
    EXPECT_NE(e.log_str().find("SPO_BASE"), std::string::npos);
    // Both analog reports of the iteration are in the log the console shows.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Running analog calibration iteration [1]"), 1);
    // The list is exact: stage 2 is not reported in this run, and the last stage, 7, is one below
    // the maximum of 8.
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(icmu::max_calibration_stages(1), 8);

    // The run itself must leave the EEPROM untouched; the explicit write then stores the outer
    // chip's registers and must not reach the inner chip.
    EXPECT_FALSE(board.outer.eeprom);
    EXPECT_TRUE(e.write_eeprom());
    ASSERT_TRUE(board.outer.eeprom);
    EXPECT_EQ(*board.outer.eeprom, board.outer.registers);
    EXPECT_FALSE(board.inner.eeprom);
}

TEST_F(Engine, AnOpenLoopRunOnTheInputEncoderUsesTheInnerPacketsOnly)
{
    // Must come before the run, since each field looks up the packet ids at the moment it sends.
    icmu::ICMU50RegisterValue::set_packets(icmu::INNER_PACKETS);
    CalibrationSettings s;
    s.openloop_magnitude = 0.2;
    s.master_periods = 16;
    IcmuCalibration &e = engine(s);
    EXPECT_EQ(run(e, int(Mode::CALIBRATE_INNER_OVER_SERIAL)), SequenceEnd::Complete) << e.encoder_error_str();
    expect_cancels(icmu_sim::IcmuChipBoard::master_registers(link.board->inner), master_errors(), "inner master");
    EXPECT_TRUE(link.sent_of(icmu::OUTER_PACKETS.write).empty());
    EXPECT_TRUE(link.sent_of(pid(PacketID::CURRENT)).empty());
    const auto drives = link.sent_of(pid(PacketID::OPENLOOP));
    // At least two commands are required so that front and back exist and are different packets:
    // the start of the drive and its stop.
    ASSERT_GE(drives.size(), 2u);
    EXPECT_FLOAT_EQ(drives.front().value.to_doubles()[0], 0.2);
    EXPECT_FLOAT_EQ(drives.back().value.to_doubles()[0], 0.0);
}

TEST_F(Engine, ALinearJointIsHomedAgainstItsEndStopBeforeEachPositiveCapture)
{
    CalibrationSettings s;
    s.joint_type = JointType::Linear;
    IcmuCalibration &e = engine(s);
    EXPECT_EQ(run(e), SequenceEnd::Complete) << e.encoder_error_str();
    std::vector<double> currents;
    // Send order is kept, so the list is the drive's whole history. The nonius step homes again
    // although the analog step ended with a negative capture.
    for (const auto &sent : link.sent_of(pid(PacketID::CURRENT)))
        currents.push_back(sent.value.to_doubles()[0]);
    // Analog: home, +, 0, -, 0; nonius: home, +, 0.
    EXPECT_EQ(currents, (std::vector<double>{-250, 0, 250, 0, -250, 0, -250, 0, 250, 0}));
    EXPECT_EQ(link.board->outer.registers[14] & 0x10, 0x10); // LIN
}

TEST_F(Engine, FailuresEndTheRunWithoutWritingWhatTheyCouldNotVouchFor)
{
    struct Case {
        const char *name;
        std::function<void(icmu_sim::IcmuChipBoard &)> inject;
        SequenceEnd end;
        const char *error; // start of the error text; empty: no error flag
        const char *line;  // a console line the run must have written, or empty
    };
    // The first case mutes address 3, the register of VOSC_M, so the clearing write of 0 is the
    // one that fails. The silent stream raises no flag and is told apart by its end value and
    // console line. The last case spoils the nonius track alone, yet both tracks are checked
    // afterwards.
    const Case cases[] = {
        {"a register never echoed", [](auto &b) { b.no_echo = {3}; }, SequenceEnd::Failed,
         "Encoder error - Failed to update: VOSC_M Sent:  0 Received: ", ""},
        {"a silent stream", [](auto &b) { b.silent_stream = true; }, SequenceEnd::NoData, "",
         "Calibration failed. Device might be entering compliance"},
        {"a result the library calls not adjustable", [](auto &b) { b.outer.encoder.nonius.errors.cosineGain = 0.12; },
         SequenceEnd::Failed, "Encoder error: the analysis is not adjustable, nothing written: ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new board per case keeps registers and injected faults from carrying over. Its replies
        // and time still go through the fixture's link, which outlives it.
        link.board = std::make_unique<icmu_sim::IcmuChipBoard>(
            DEVICE, [this](int d, int p, const PacketValue &v) { link.inbox.push_back(link.reply(d, p, v)); },
            [this] { return link.clock; });
        link.board->outer.encoder.masterPeriods = 16;
        c.inject(*link.board);
        link.sent.clear();
        lines.clear();
        // Register values read from the previous board would otherwise still count as known for
        // this one.
        chip.table.forget_all();
        IcmuCalibration &e = engine();
        EXPECT_EQ(run(e), c.end);
        // Searching backwards from position 0 is a prefix test. An empty expected text matches
        // anything, so the flag check below is what proves there was no error.
        EXPECT_EQ(e.encoder_error_str().rfind(c.error, 0), 0u) << e.encoder_error_str();
        EXPECT_EQ(e.encoder_error(), std::string(c.error).empty() ? 0 : 1);
        if (*c.line)
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        // No analysis result reached the chip's track registers.
        EXPECT_EQ(icmu_sim::IcmuChipBoard::master_registers(link.board->outer), icmu_sim::Registers{});
        EXPECT_EQ(icmu_sim::IcmuChipBoard::nonius_registers(link.board->outer), icmu_sim::Registers{});
    }
}

TEST_F(Engine, AnUnreadChipRevisionWritesNothing)
{
    IcmuCalibration &e = engine();
    e.get_all_parameters();
    // Only the revision is forgotten. Shared fields keep their register bytes, without which the
    // writes of the next two steps would be refused as not read.
    chip.table["HARD_REV"].forget();
    e.clear_icmu_registers();
    e.set_calibration_configuration();
    // Drops the writes of clearing and configuration, so any write found below came from the
    // analog step.
    link.sent.clear();
    EXPECT_EQ(e.analog_calibration(), StepResult::Failed);
    EXPECT_EQ(e.encoder_error_str().rfind("Encoder error: the chip's HARD_REV was not read", 0), 0u);
    EXPECT_TRUE(link.sent_of(icmu::OUTER_PACKETS.write).empty());
}

TEST_F(Engine, RawStreamPacketsThatAreShortFromAnotherDeviceOrLateAreDroppedAndCounted)
{
    IcmuCalibration &e = engine();
    // Late: left over from an earlier stream.
    link.inbox.push_back(link.reply(DEVICE, icmu::ICMU_RAW_STREAM, PacketValue::bytes({1, 0, 2, 0})));
    // Far below the 3000 samples asked for, so the capture ends through silence and not by
    // reaching its count.
    link.board->stream_limit = 100;
    // While the capture runs: a short one and one of another device.
    link.on_sleep = [&] {
        link.inbox.push_back(link.reply(DEVICE, icmu::ICMU_RAW_STREAM, PacketValue::bytes({1, 0, 2})));
        // Full length, so the device id is the only reason to drop it.
        link.inbox.push_back(link.reply(DEVICE + 1, icmu::ICMU_RAW_STREAM, PacketValue::bytes({1, 0, 2, 0})));
    };
    const auto counts = e.get_raw_data(+1);
    EXPECT_EQ(counts.late, 1);
    EXPECT_EQ(counts.short_packets, 1);
    EXPECT_EQ(counts.other_device, 1);
    EXPECT_EQ(counts.kept, 100);
    // Each kept packet yields one master and one nonius sample, so both tracks hold as many
    // samples as packets were kept.
    EXPECT_EQ(chip.masterRaw.size(), 100u);
    EXPECT_EQ(chip.noniusRaw.size(), 100u);
}

TEST_F(Engine, ACaptureStopsTwoSecondsAfterTheLastSample)
{
    IcmuCalibration &e = engine();
    link.board->stream_limit = 40;
    const auto start = link.clock;
    const auto counts = e.get_raw_data(+1);
    EXPECT_EQ(counts.kept, 40);
    const auto took = link.clock - start;
    // 40 samples at 5 ms, then the silence.
    EXPECT_GE(took, std::chrono::milliseconds(2000 + 39 * 5));
    // The 40 samples span 39 to 40 periods, so the limits are 2195 ms and 2220 ms, the upper one
    // with 20 ms to spare for polling.
    EXPECT_LE(took, std::chrono::milliseconds(2000 + 40 * 5 + 20));
    // The drive is stopped after the capture.
    EXPECT_FLOAT_EQ(link.sent_of(pid(PacketID::CURRENT)).back().value.to_doubles()[0], 0.0f);
}

TEST_F(Engine, AStopEndsTheRunAtItsNextStepWithoutAnotherSend)
{
    IcmuCalibration &e = engine();
    link.stop_after_sends = 120;
    EXPECT_THROW(run(e), icmu_sim::BoardLink::Stopped);
    // The exact count shows that unwinding sends nothing more, not even a zero drive command.
    EXPECT_EQ(link.sent.size(), 120u);
}

} // namespace
