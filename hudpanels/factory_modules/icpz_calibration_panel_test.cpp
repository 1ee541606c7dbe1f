// The iC-PZ calibration on a simulated second-line actuator behind the real connection server
// child: the configuration read, the board's own calibrations, the mechanical alignment, the angle
// offset and SAVE; every end of a run (the button again, a failure, a bank not confirmed, closing
// during any action, a change of device) leaves the board in STANDBY with no task of the tool
// left running. The modal after reading its registers is kept as a picture in test_artifacts/.
#include "hudpanels/factory_modules/icpz_calibration.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "global_settings.h"
#include "factory_panel_picture.h"
#include "link_handle_fixture.h"
#include "second_line_actuator_board.h"
#include "station_test_app.h"
#include "temp_home.h"


#include <gtest/gtest.h>

using namespace std::chrono_literals;
using factory_kit::LineKind;

namespace {

// Board under test in the fixture. Its table current is 1000, which the drive checks below count
// on, and the id also appears in expected console texts such as "(3, 132)".
constexpr int DEVICE = 3;

// The scale cases fit a sign-and-magnitude code: the top bit of r43 is the sign, and its other
// seven bits followed by the top bit of r42 are the magnitude. So 0x80 with 0x05 is 2 * 5 + 1 = 11
// and gives 1.006, 0 with 0x85 is minus 10 and gives 0.995, and 0 with 0x80 is minus zero, exactly
// 1.0. Since the comparison is nearly exact, the results must come back rounded to three decimals.
TEST(IcpzFormulas, AlignmentScaleAndPhaseAsTheChipCodesThem)
{
    struct Case {
        int r42, r43;
        double scale;
    };
    for (const Case &c : {Case{0, 0x80, 1.0}, Case{0x80, 0x05, 1.006}, Case{0, 0x85, 0.995}, Case{0x80, 0x7F, 1.140}})
        EXPECT_DOUBLE_EQ(ICPZEncoderCalibration::alignment_scale(c.r42, c.r43), c.scale) << c.r42 << " " << c.r43;
    // Phase bits 600 are 210.938 degrees, shown as -149.062; bits 256 are exactly 90.
    EXPECT_DOUBLE_EQ(ICPZEncoderCalibration::alignment_phase((600 & 3) << 6, 600 >> 2), -149.062);
    // The ten phase bits are split: the upper eight go in the second argument, the lower two in
    // the top of the first. One turn is 1024 steps, so 256 is a quarter turn and is passed as 64.
    EXPECT_DOUBLE_EQ(ICPZEncoderCalibration::alignment_phase(0, 256 >> 2), 90.0);
    // Half a turn is the edge of the wrap: 180 stays positive, while the 600 above, past 180, has
    // 360 taken off.
    EXPECT_DOUBLE_EQ(ICPZEncoderCalibration::alignment_phase(0, 512 >> 2), 180.0);
}

// The kind shows how far successive readings have settled: Error while they differ at three
// decimals, Warning when they agree there but not at four, Success when they agree at four.
TEST(IcpzFormulas, AngleOffsetColoursCompareWithThePreviousReading)
{
    struct Case {
        double previous, value;
        LineKind kind;
    };
    // The last pair straddles 1.2345. Cutting the digits off would give 1.2345 and 1.2344, two
    // different values, so an implementation that truncates fails here.
    const Case cases[] = {
        {0.0, 1.2345, LineKind::Error},     // the first reading against 0
        {1.2301, 1.2345, LineKind::Error},  // apart at 3 decimals
        {1.2342, 1.2345, LineKind::Warning}, // the same at 3 decimals only
        {1.23451, 1.23449, LineKind::Success}, // the same at 4
    };
    for (const Case &c : cases)
        EXPECT_EQ(ICPZEncoderCalibration::angle_offset_kind(c.previous, c.value), c.kind) << c.previous << " " << c.value;
}

TEST(IcpzFormulas, OnlyDeviceIdsOneToSevenHaveATableCurrent)
{
    EXPECT_EQ(ICPZEncoderCalibration::table_current(1), 800);
    EXPECT_EQ(ICPZEncoderCalibration::table_current(3), 1000);
    EXPECT_EQ(ICPZEncoderCalibration::table_current(7), 1200);
    // An empty optional is false here, but one holding 0.0 would be true. These two lines
    // therefore demand that no current exists for the id, not that it is zero.
    EXPECT_FALSE(ICPZEncoderCalibration::table_current(0));
    EXPECT_FALSE(ICPZEncoderCalibration::table_current(8));
}

class IcpzPanelTest : public StationAppFirst, public LinkHandleTest {
protected:
    // The panel is built last, once settings, manager, simulated board and shortened periods are
    // in place, so nothing in it can start with the normal times.
    void SetUp() override
    {
        start(true);
        settings = std::make_unique<GlobalSettings>();
        settings->set_factory_mode(true);
        sending_switch::set_enabled(true);
        manager = std::make_unique<ConnectionManager>();
        board = &device.host<SecondLineActuatorBoard>(DEVICE);
        device.keeps_writes = true;
        device.memory[{DEVICE, int(PacketID::SAVE)}] = UdpDevice::int_payload(0);
        connection = udp_handle(device);
        // These periods are static members shared by the whole test program, not by one modal.
        // Shortening them keeps the retries and loops quick, and TearDown has to put every one of
        // them back.
        ICPZEncoderCalibration::poll_period = 40ms;
        ICPZEncoderCalibration::read_timeout = 150ms;
        ICPZEncoderCalibration::wait_timeout = 100ms;
        ICPZEncoderCalibration::settle = 5ms;
        ICPZEncoderCalibration::drive_delay = 10ms;
        ICPZEncoderCalibration::angle_period = 20ms;
        ICPZEncoderCalibration::align_period = 10ms;
        ICPZEncoderCalibration::restart_pause = 20ms;
        panel = std::make_unique<ICPZEncoderCalibrationPanel>();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, so the panel goes while the manager, the
        // settings and the connection it uses still exist.
        panel.reset();
        manager.reset();
        settings.reset();
        // The same values as the initialisers in the header. A default changed there has to be
        // changed here too, or later tests in the same program run with the old one.
        ICPZEncoderCalibration::poll_period = 200ms;
        ICPZEncoderCalibration::read_timeout = 1000ms;
        ICPZEncoderCalibration::wait_timeout = 200ms;
        ICPZEncoderCalibration::settle = 50ms;
        ICPZEncoderCalibration::drive_delay = 100ms;
        ICPZEncoderCalibration::angle_period = 500ms;
        ICPZEncoderCalibration::align_period = 100ms;
        ICPZEncoderCalibration::restart_pause = 500ms;
        // An override replaces the base version, so the link fixture's own clean-up has to be
        // called by hand. It comes last, when the panel no longer uses the connection.
        LinkHandleTest::TearDown();
    }
    // Shown with the connection and the device chosen, present, and its registers read.
    void show_ready(int type = ICPZEncoderCalibration::MORVIC_INNER)
    {
        // Showing the panel builds a new modal, so the pointer is fetched again at each call, and
        // the choices of an earlier opening have to be made anew.
        panel->set_shown(true);
        modal = panel->calibration_modal();
        ASSERT_TRUE(modal && modal->is_open());
        modal->set_connection(connection);
        modal->set_device_id(DEVICE);
        modal->set_calibration_type(type);
        ASSERT_TRUE(run_until([&] { return modal->device_present(); }, 3s));
        // Idle alone is not enough, since a modal whose configuration read has not begun has no
        // task either. Enabled controls together with no active task mark the end of that read.
        ASSERT_TRUE(run_until([&] { return modal->controls_enabled() && !modal->tasks_active(); }, 5s))
            << modal->console_output().toStdString();
    }
    // Searches everything written since the last clear, colour markup included. A test that
    // expects a line which an earlier step may also have written has to clear the console first.
    bool console_has(const char *text) const { return modal->console_output().contains(QString::fromUtf8(text)); }
    std::optional<int> last_mode() const
    {
        // Walks back from the newest packet to the latest MODE with a payload for DEVICE. Packets
        // for other ids are passed over, so after a change of device this still tells what the old
        // board was sent.
        for (auto it = device.received.rbegin(); it != device.received.rend(); ++it)
            if (it->device_id == DEVICE && it->packet_id == int(PacketID::MODE) && !it->payload.isEmpty())
                return quint8(it->payload[0]);
        // With no such packet the result is empty, which equals no mode, so a check for STANDBY
        // fails instead of passing by accident.
        return std::nullopt;
    }
    void expect_standby_and_nothing_running()
    {
        // Both sides are checked: the last mode the tool sent and the mode the simulated board is
        // really in. A board that left its calibration by itself would not satisfy the first part.
        EXPECT_TRUE(run_until([&] { return last_mode() == int(Mode::STANDBY) && board->mode() == Mode::STANDBY; }, 2s))
            << modal->console_output().toStdString();
        // Cancelled tasks may need some turns of the event loop to unwind, hence the wait. The
        // running marks are then checked at once.
        EXPECT_TRUE(run_until([&] { return !modal->tasks_active(); }, 2s));
        EXPECT_FALSE(modal->any_run());
    }

    // Declared first, so the temporary home exists before SetUp creates the settings and is
    // removed after all the other members.
    TempHome home;
    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<ConnectionManager> manager;
    UdpDevice device;
    // Not owned: it points at a board hosted by the device above. A test may point it at another
    // id, but last_mode still looks at DEVICE.
    SecondLineActuatorBoard *board = nullptr;
    CommConnection *connection = nullptr;
    std::unique_ptr<ICPZEncoderCalibrationPanel> panel;
    // Not owned, and replaced by show_ready. Several tests still read it after hiding the panel,
    // so they count on the closed modal living on until then.
    ICPZEncoderCalibration *modal = nullptr;
};

TEST_F(IcpzPanelTest, ReadingTheConfigurationShowsTheChipsRegistersAndDirection)
{
    show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
    EXPECT_TRUE(console_has("Device 3 Connected"));
    // Registers are shown in decimal, padded on the left to a fixed width: 0x0123 becomes 291
    // behind seven spaces.
    EXPECT_EQ(modal->fcl_text(), QStringLiteral(" FCL: ") + QString::number(0x0123).rightJustified(10));
    EXPECT_EQ(modal->fcs_text(), QStringLiteral(" FCS: ") + QString::number(0x4567).rightJustified(10));
    EXPECT_EQ(modal->sys_ovr_text(), QStringLiteral(" SYS_OVR: ") + QStringLiteral("5").rightJustified(6));
    EXPECT_EQ(modal->cd_inv_text(), QStringLiteral(" CD_INV: ") + QStringLiteral("1").rightJustified(10));
    EXPECT_EQ(modal->ai_s_sel_text(), QStringLiteral(" AI_S_SEL: ") + QStringLiteral("1").rightJustified(6));
    EXPECT_EQ(modal->ai_p_sel_text(), QStringLiteral(" AI_P_SEL: ") + QStringLiteral("2").rightJustified(6));
    EXPECT_EQ(modal->direction_text(), QStringLiteral(" + "));
    // The outer type reads the output-side chip.
    EXPECT_GT(board->outer.register_writes, 0);
    // Even a plain read writes to the chip, because selecting a bank is a write to register 64.
    // The write counters thus show which of the two chips was addressed.
    EXPECT_EQ(board->inner.register_writes, 0);
    // Comes from the table for device 3 and replaces the 800 a new modal starts with.
    EXPECT_EQ(modal->current_value(), 1000);
}

TEST_F(IcpzPanelTest, AWriteWhoseReadBackDiffersIsRetriedThenReportedUnverified)
{
    show_ready();
    board->write_off_by_one = {5};
    // Reading the configuration has already written to this chip, so the tries are counted from
    // here.
    const int writes_before = board->inner.register_writes;
    // The lambda's captures live in the lambda object, not in the coroutine. This works because
    // run_task finishes the coroutine before the full expression ends; keeping the task for later
    // would leave the captures dangling.
    const auto outcome = run_task([&]() -> QCoro::Task<bool> {
        hc::CancellationToken token;
        co_await modal->icpz_write(DEVICE, 5, 0x10, token);
        co_return true;
    }());
    const auto error = outcome.error_as<tool_link::TimeoutError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Unable to verify ICPZ register at address 5.");
    EXPECT_TRUE(console_has("Write Error: could not verify data"));
    // One write for each of the three default attempts: a read-back that differs leads to a new
    // write, not just to another read.
    EXPECT_EQ(board->inner.register_writes - writes_before, 3);
    // A read-back that matches is no error.
    const auto good = run_task([&]() -> QCoro::Task<bool> {
        hc::CancellationToken token;
        const auto r = co_await modal->icpz_write(DEVICE, 6, 0x22, token);
        // The result is empty when the board's mode could not be set, so it is tested before the
        // address and value are taken out.
        co_return r && (*r)[0] == 6 && (*r)[1] == 0x22;
    }());
    ASSERT_TRUE(good.value);
    EXPECT_TRUE(*good.value);
}

TEST_F(IcpzPanelTest, AReplyNamingAnotherRegisterOrTooShortIsNoAnswer)
{
    show_ready();
    struct Case {
        const char *name;
        std::function<void()> inject;
    };
    const Case cases[] = {
        {"another address", [&] { board->misaddressed = {7}; }},
        {"too short", [&] { board->short_reply = {7}; }},
    };
    // The faults of the previous case are taken back first, so each case meets just its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board->misaddressed.clear();
        board->short_reply.clear();
        c.inject();
        modal->console().clear();
        const auto outcome = run_task([&]() -> QCoro::Task<bool> {
            hc::CancellationToken token;
            // A default argument is evaluated at each call, so this uses the 150 ms set in SetUp.
            // Three attempts without a valid answer take about 450 ms before the error is thrown.
            co_await modal->icpz_read(DEVICE, 7, token);
            co_return true;
        }());
        EXPECT_EQ(outcome.error_as<tool_link::TimeoutError>(), "Unable to verify ICPZ register at address 7.");
        EXPECT_TRUE(console_has("Read Error: Did not receive data from (3, 132)"));
        EXPECT_TRUE(console_has("Write Error: could not verify data"));
    }
}

TEST_F(IcpzPanelTest, SilentRegistersLeaveTheDisplaysEmptyAndSayWhy)
{
    // Set before the panel is shown, so the very first read meets the silence. show_ready is not
    // used because it asks for a read that completes.
    board->registers_silent = true;
    panel->set_shown(true);
    modal = panel->calibration_modal();
    modal->set_connection(connection);
    modal->set_device_id(DEVICE);
    ASSERT_TRUE(run_until([&] { return modal->device_present(); }, 3s));
    // The long limit leaves room for several accesses that each run through all their attempts.
    // The other messages are checked without a wait, so they must already be there when this one
    // appears.
    ASSERT_TRUE(run_until([&] { return console_has("AI_S_SEL/AI_P_SEL could not set bank."); }, 20s))
        << modal->console_output().toStdString();
    EXPECT_TRUE(console_has("Read Error: Did not receive data from (3, 132)"));
    EXPECT_TRUE(console_has("SYS_OVR/CD_INV could not select bank."));
    EXPECT_TRUE(modal->fcl_text().endsWith('-'));
    EXPECT_TRUE(modal->sys_ovr_text().endsWith('-'));
}

TEST_F(IcpzPanelTest, ACalibrationEndsWhenTheBoardLeavesItsMode)
{
    show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
    modal->outer_calibration_btn();
    // The mark is set within the button call itself, before the event loop runs again, so the
    // layout shows the run at once.
    EXPECT_TRUE(modal->running_outer());
    ASSERT_TRUE(run_until([&] { return board->mode() == Mode::CALIBRATE_OUTER_OVER_SERIAL; }, 2s));
    ASSERT_TRUE(run_until([&] { return board->drive_current != 0.0; }, 2s));
    EXPECT_DOUBLE_EQ(board->drive_current, 1000.0);
    // No button is pressed here: the simulated board finishes its steps and leaves the mode, and
    // the modal has to notice that by itself.
    ASSERT_TRUE(run_until([&] { return !modal->running_outer(); }, 5s));
    EXPECT_TRUE(console_has("Calibration mode ended (mode 0)."));
    EXPECT_TRUE(run_until([&] { return !modal->tasks_active(); }, 2s));
    // The inner calibration drives in open loop.
    modal->inner_calibration_btn();
    // Mode and drive are asked for in one condition, because the board leaves the mode on its own
    // and both have to be seen together.
    ASSERT_TRUE(run_until([&] { return board->mode() == Mode::CALIBRATE_INNER_OVER_SERIAL && board->drive_openloop != 0.0; }, 2s));
    ASSERT_TRUE(run_until([&] { return !modal->running_inner(); }, 5s));
}

TEST_F(IcpzPanelTest, PressingTheCalibrationButtonDuringARunStopsItWithStandby)
{
    // Far more steps than the test lasts, so the board cannot end the calibration itself and the
    // stop has to come from the second press.
    board->calibration_steps = 1000000;
    show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
    modal->outer_calibration_btn();
    ASSERT_TRUE(run_until([&] { return board->drive_current != 0.0; }, 2s));
    // The first press wrote the same starting line, so it is removed to show that the second press
    // writes it too. The line therefore does not tell a start from a stop; the STANDBY check does.
    modal->console().clear();
    modal->outer_calibration_btn();
    EXPECT_TRUE(console_has("Starting outer calibration."));
    expect_standby_and_nothing_running();
    EXPECT_EQ(board->drive_current, 0.0);
}

TEST_F(IcpzPanelTest, OuterCalibrationWithoutATableCurrentWaitsForTheSlider)
{
    // Id 9 lies outside the table, which covers 1 to 7. show_ready still brings up device 3 first,
    // so the change to 9 also shows that its current of 1000 is not carried over.
    board = &device.host<SecondLineActuatorBoard>(9);
    show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
    modal->set_device_id(9);
    ASSERT_TRUE(run_until([&] { return modal->device_present() && !modal->tasks_active(); }, 5s));
    EXPECT_EQ(modal->current_value(), 0.0);
    modal->outer_calibration_btn();
    EXPECT_TRUE(console_has("No current for this device: set one on the slider first."));
    EXPECT_FALSE(modal->running_outer());
    // Gives a start packet sent in spite of the refusal time to reach the board before its mode is
    // checked.
    run_for(50ms);
    EXPECT_NE(board->mode(), Mode::CALIBRATE_OUTER_OVER_SERIAL);
    // Refused slider values change nothing.
    EXPECT_FALSE(modal->set_current_value(std::nan("")));
    // Just past the slider's limit of 1500. The value is refused, not clipped to the limit, so the
    // current stays 0.
    EXPECT_FALSE(modal->set_current_value(1600));
    EXPECT_EQ(modal->current_value(), 0.0);
    ASSERT_TRUE(modal->set_current_value(700));
    modal->outer_calibration_btn();
    ASSERT_TRUE(run_until([&] { return board->drive_current == 700.0; }, 2s));
}

TEST_F(IcpzPanelTest, TheMechanicalAlignmentClearsChecksAndShowsScaleAndPhase)
{
    board->align_steps = 50;
    show_ready();
    modal->mech_align_btn();
    EXPECT_TRUE(modal->running_mech_align());
    // The simulated chip ends on the values of the formula tests: phase bits 600 give 210.938 -
    // 360 = -149.062, and the scale is the 1.006 case.
    ASSERT_TRUE(run_until([&] { return modal->ai_phase_text().endsWith("-149.062"); }, 10s))
        << modal->console_output().toStdString();
    EXPECT_TRUE(modal->ai_scale_text().endsWith("1.006"));
    EXPECT_TRUE(console_has("Static calibration data cleared."));
    EXPECT_TRUE(console_has("Dynamic calibration enabled."));
    EXPECT_TRUE(console_has("Mech Align. running."));
    // Registers 0 to 11 of bank 1 hold the static calibration data, and each must read zero. The
    // inner chip is looked at because show_ready chose the inner type.
    for (int r = 0; r < 12; ++r)
        EXPECT_EQ(board->register_at(board->inner, 1, r), 0) << r;
    EXPECT_EQ(board->register_at(board->inner, 2, 3), 0x77);
    modal->mech_align_btn();
    EXPECT_TRUE(console_has("Stopping Mech Align. Sending standby mode."));
    expect_standby_and_nothing_running();
}

TEST_F(IcpzPanelTest, EveryFailedAlignmentEndsInStandbyWithItsReason)
{
    struct Case {
        const char *name;
        std::function<void()> inject;
        const char *console;
        const char *never;
    };
    // Each case pairs the reason expected on the console with the success line of the step that
    // failed, which must be absent. In the second case register 5 keeps its preset 0x30 + 5, hence
    // the 0x35 in the message.
    const Case cases[] = {
        {"bank 2 answered as 3", [&] { board->wrong_bank = {{2, 3}}; }, "Failed to set bank. 0x03 != 0x02", "Dynamic calibration enabled."},
        {"static data that does not clear", [&] { board->stuck_bank1 = {5}; },
         "Static calibration data not cleared: register 5 reads 0x35.", "Static calibration data cleared."},
        {"bank 1 never confirmed", [&] { board->wrong_bank = {{1, 0}}; }, "Failed to set bank. 0x00 != 0x01", "Static calibration data cleared."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chip's static calibration data as it was before any alignment.
        for (auto *chip : {&board->outer, &board->inner})
            for (int r = 0; r < 12; ++r)
                chip->banks[1][size_t(r)] = 0x30 + r;
        // The fault is injected after this call, since the configuration read selects banks as
        // well and would otherwise meet it first.
        show_ready();
        c.inject();
        modal->console().clear();
        modal->mech_align_btn();
        ASSERT_TRUE(run_until([&] { return !modal->running_mech_align(); }, 10s)) << modal->console_output().toStdString();
        EXPECT_TRUE(console_has(c.console)) << modal->console_output().toStdString();
        EXPECT_FALSE(console_has(c.never));
        expect_standby_and_nothing_running();
        // Taken back before the next round, whose opening read needs banks that answer correctly.
        board->wrong_bank.clear();
        board->stuck_bank1.clear();
        panel->set_shown(false);
    }
}

TEST_F(IcpzPanelTest, TheAngleOffsetConvergesFromRedToGreenAndStopsInStandby)
{
    show_ready();
    modal->angle_offset_btn();
    EXPECT_TRUE(modal->running_angle_offset());
    // Green needs two successive readings that agree at four decimals. The first is compared with
    // 0, so red lines come before it.
    ASSERT_TRUE(run_until([&] { return console_has("[color=00ff00]Angle offset: 1.2345"); }, 10s))
        << modal->console_output().toStdString();
    EXPECT_TRUE(console_has("[color=ff0000]Angle offset: "));
    EXPECT_EQ(board->modes_seen.back() == Mode::CALIBRATE || board->mode() == Mode::CALIBRATE, true);
    modal->angle_offset_btn();
    EXPECT_TRUE(console_has("Stopping angle offset calibration."));
    expect_standby_and_nothing_running();
}

TEST_F(IcpzPanelTest, SaveFlipAndZeroReachTheBoard)
{
    show_ready();
    modal->flip_direction_btn();
    ASSERT_TRUE(run_until([&] { return modal->direction_text() == " - "; }, 3s)) << modal->console_output().toStdString();
    EXPECT_EQ(board->direction, 1);
    // The offset was found for the old direction, so after a flip the console asks for it to be
    // measured again.
    EXPECT_TRUE(console_has("[color=ff0000]Re-run angle offset calibration."));
    modal->zero_btn();
    ASSERT_TRUE(run_until([&] { return board->zeroed == 1; }, 3s));
    EXPECT_TRUE(console_has("Zeroing encoder"));
    modal->do_save_config();
    // Waits for either outcome, so a failed save ends the wait at once and the next line names the
    // result.
    ASSERT_TRUE(run_until([&] { return modal->save_string() == "Saved" || modal->save_string() == "Failed"; }, 10s));
    EXPECT_EQ(modal->save_string(), "Saved");
    EXPECT_EQ(device.saves[DEVICE], 1);
    // Presence polling has to be running again after a save, or the modal would no longer notice
    // the device going away.
    EXPECT_TRUE(run_until([&] { return modal->polling(); }, 1s));
}

TEST_F(IcpzPanelTest, ClosingDuringEveryActionSendsStandbyAndCancelsEveryTask)
{
    board->calibration_steps = 1000000;
    board->align_steps = 1000000;
    // Taken before any modal is opened. Every case has to come back to this number, which shows
    // that a closed modal leaves no packet callback on the connection.
    const size_t callbacks_before = connection->packet_callback_count();
    struct Case {
        const char *name;
        std::function<void()> start;
        std::function<bool()> under_way;
    };
    // The lambdas look up the modal when they are called, so the one list serves every round
    // although each round opens a new modal.
    const Case cases[] = {
        {"outer calibration", [&] { modal->outer_calibration_btn(); }, [&] { return board->drive_current != 0.0; }},
        {"inner calibration", [&] { modal->inner_calibration_btn(); }, [&] { return board->drive_openloop != 0.0; }},
        {"mechanical alignment", [&] { modal->mech_align_btn(); }, [&] { return board->align_progress > 0; }},
        {"angle offset", [&] { modal->angle_offset_btn(); }, [&] { return board->mode() == Mode::CALIBRATE; }},
        {"configuration read", [&] { modal->get_all_parameters(); }, [&] { return modal->tasks_active(); }},
        {"save", [&] { modal->do_save_config(); }, [&] { return modal->save_string() == "Saving..."; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
        // The board keeps its progress from run to run, so without the reset an older alignment
        // could pass for the one just started.
        board->align_progress = 0;
        c.start();
        ASSERT_TRUE(run_until(c.under_way, 5s));
        QPointer<ICPZEncoderCalibration> closed(modal);
        panel->set_shown(false);
        // Checked before the event loop runs again: hiding the panel has to clear the marks
        // itself, not leave that to the cancelled tasks.
        EXPECT_FALSE(modal->any_run());
        expect_standby_and_nothing_running();
        EXPECT_FALSE(manager->pause_autoconfig());
        // Nothing of the closed modal reaches the board afterwards.
        device.received.clear();
        // Several poll periods of 40 ms, so a loop that outlived the modal would show itself.
        // REQUEST packets are tolerated; any other packet fails the case.
        run_for(150ms);
        for (const auto &p : device.received)
            EXPECT_TRUE(p.packet_id == int(PacketID::REQUEST)) << p.packet_id;
        EXPECT_EQ(connection->packet_callback_count(), callbacks_before);
    }
    // A new opening builds a new modal.
    const int made = panel->modals_made();
    panel->set_shown(true);
    EXPECT_EQ(panel->modals_made(), made + 1);
    panel->set_shown(false);
}

TEST_F(IcpzPanelTest, TheEmergencyStopEndsEveryRunAndTheToolSendsNothingThatUndoesIt)
{
    board->calibration_steps = 1000000;
    board->align_steps = 1000000;
    struct Case {
        const char *name;
        std::function<void()> start;
        std::function<bool()> under_way;
    };
    const Case cases[] = {
        {"outer calibration", [&] { modal->outer_calibration_btn(); }, [&] { return board->drive_current != 0.0; }},
        {"mechanical alignment", [&] { modal->mech_align_btn(); }, [&] { return board->align_progress > 0; }},
        {"angle offset", [&] { modal->angle_offset_btn(); }, [&] { return board->mode() == Mode::CALIBRATE; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
        board->align_progress = 0;
        c.start();
        ASSERT_TRUE(run_until(c.under_way, 5s));
        {
            // The hold lasts to the end of this block, so the panel is closed while the stop is
            // still in force. It is released before the final check for leftover tasks.
            HoldSwitch::Hold stop = sending_switch::hold(sending_switch::EMERGENCY_STOP_HOLDER);
            connection->send(255, int(PacketID::MODE), PacketValue::ints({int(Mode::DISABLED)}), false, false, true);
            // No button is pressed: the runs have to notice the hold themselves and end.
            ASSERT_TRUE(run_until([&] { return !modal->any_run(); }, 5s));
            EXPECT_TRUE(console_has("Emergency stop: calibration stopped"));
            device.received.clear();
            // Closing normally sends STANDBY, which here would bring the board out of DISABLED, so
            // under the stop it has to stay silent.
            panel->set_shown(false);
            run_for(200ms);
            // The board stays in the stop's DISABLED: nothing the tool sent undid it.
            EXPECT_EQ(board->mode(), Mode::DISABLED);
            for (const auto &p : device.received)
                EXPECT_EQ(p.packet_id, int(PacketID::REQUEST)) << p.packet_id;
        }
        ASSERT_TRUE(run_until([&] { return !modal->tasks_active(); }, 2s));
    }
}

TEST_F(IcpzPanelTest, AChangeOfDeviceEndsTheRunOnTheOldBoard)
{
    board->align_steps = 1000000;
    show_ready();
    modal->mech_align_btn();
    ASSERT_TRUE(run_until([&] { return board->align_progress > 0; }, 5s));
    // No board is set up under the new id. The STANDBY must go to the device the run was started
    // on, and the check below looks for it there.
    modal->set_device_id(DEVICE + 1);
    EXPECT_FALSE(modal->any_run());
    expect_standby_and_nothing_running();
}

TEST_F(IcpzPanelTest, TheModalAfterReadingItsRegistersIsDrawnWithoutWarnings)
{
    // Drawing waits for the finished read, so the picture shows register values and not the
    // placeholders.
    show_ready(ICPZEncoderCalibration::MORVIC_OUTER);
    draw_factory_panel_picture(panel.get(), ICPZEncoderCalibrationPanel::LAYOUT, QStringLiteral("icpz_calibration_panel.png"));
}

} // namespace
