// The iC-MU calibration panel on a simulated actuator behind the real connection server child: a
// whole run calibrates the chip and WRITE fills its EEPROM; a stop, a missing echo, a silent
// stream, hiding the panel, factory mode switched off and the emergency stop each end the run
// with the board in STANDBY (never out of the stop's DISABLED) and the station's holds given back.
// The factory tab's button opens the panel on this build, and opens nothing without the bridge.
// The panel after a run is kept as a picture in test_artifacts/.
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/factory_modules/icmu_calibration.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "global_settings.h"
#include "gui_test_app.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/panel_registry.h"
#include "icmu/testing/icmu_chip_board.h"
#include "link_handle_fixture.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "testing/qmltesting.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Tests derive their other ids from this one: DEVICE + 1 and DEVICE + 2 for a changed choice,
// DEVICE + 5 for a board that does not answer.
constexpr int DEVICE = 3;

mu::TrackErrors master_errors()
{
    // The errors are whole numbers of register steps (4, -3 and 6), so what is left after a
    // calibration can be judged against a single step.
    return {4 * mu::kSineOffset.lsb, -3 * mu::kCosineOffset.lsb, 0.0, 6 * mu::kPhaseFine.lsb};
}
mu::TrackErrors nonius_errors()
{
    // The third entry is the inverse of a gain of five steps: an amplitude of 1 / (1 + 5 lsb)
    // times a correction of 1 + 5 lsb gives 1 again, so this error too matches a whole register
    // value.
    return {-2 * mu::kSineOffset.lsb, 0.0, 1.0 / (1.0 + 5 * mu::kCosineGain.lsb) - 1.0, 0.0};
}

// Fixture with one simulated board, a real connection to it and an open-ready panel. Bases are
// constructed in the order listed, so StationAppFirst is in place before LinkHandleTest and before
// the members below; keep it first.
class IcmuPanelTest : public StationAppFirst, public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        settings = std::make_unique<GlobalSettings>();
        // A run is refused while factory mode is off, so the tests start with it on.
        settings->set_factory_mode(true);
        sending_switch::set_enabled(true);
        manager = std::make_unique<ConnectionManager>();
        board = &device.host<icmu_sim::IcmuChipBoard>(DEVICE);
        // Both chips get the same errors, so a run on either one has something to correct.
        for (auto *chip : {&board->outer, &board->inner}) {
            chip->encoder.master.errors = master_errors();
            chip->encoder.nonius.errors = nonius_errors();
        }
        device.keeps_writes = true;
        connection = udp_handle(device);
        // These timings are static members, shared by all panels in the process. They are
        // shortened before the panel is built so that silence, polling and plots take milliseconds
        // instead of seconds.
        icmu::IcmuCalibration::stream_silence = 400ms;
        ICMUEncoderCalibration::poll_period = 40ms;
        ICMUEncoderCalibration::plot_delay = 10ms;
        ICMUEncoderCalibration::open_delay = 10ms;
        auto loaded = std::make_shared<icmu::Phasefit>();
        // A failed assertion here ends SetUp before the panel exists and the test body is skipped,
        // but TearDown still runs. It copes because resetting an empty pointer does nothing.
        ASSERT_TRUE(loaded->load(icmu::Phasefit::defaultLibraryPath(QStringLiteral(HC_BUILD_ROOT))));
        bridge = loaded;
        panel = std::make_unique<ICMUEncoderCalibrationPanel>(bridge);
        // A borrowed pointer obtained from the panel; fetch it again if a test ever rebuilds the
        // panel.
        modal = panel->calibration_modal();
        ASSERT_TRUE(modal);
    }
    void TearDown() override
    {
        // Torn down in the reverse order of creation: the panel goes while the manager and
        // settings are still alive.
        panel.reset();
        manager.reset();
        settings.reset();
        // The timings outlive the fixture, so without these lines the short values would carry
        // over into later tests of the same process.
        icmu::IcmuCalibration::stream_silence = 2000ms;
        ICMUEncoderCalibration::poll_period = 200ms;
        ICMUEncoderCalibration::plot_delay = 1000ms;
        ICMUEncoderCalibration::open_delay = 100ms;
        LinkHandleTest::TearDown();
    }
    // Shown with the connection and device chosen, the device seen present; a short capture.
    void show_ready()
    {
        // Opening is delayed by open_delay, so the modal is waited for before its fields are set.
        // An assertion that fails in this helper returns from the helper alone, and the calling
        // test carries on.
        panel->set_shown(true);
        ASSERT_TRUE(run_until([&] { return modal->is_open(); }, 2s));
        modal->set_connection(connection);
        modal->set_device_id(DEVICE);
        // 1500 samples at 2 ms are 500 a second, so one capture lasts 3 s.
        ASSERT_TRUE(modal->set_samples_text("1500"));
        ASSERT_TRUE(modal->set_sample_period_text("2"));
        ASSERT_TRUE(run_until([&] { return modal->device_present(); }, 3s));
    }
    // Searches the whole console text, so a message from an earlier step also matches. Tests that
    // repeat a step clear the console first.
    bool console_has(const char *text) const { return modal->console_output().contains(QString::fromUtf8(text)); }
    // The last MODE the board got (its own or one for every board).
    std::optional<int> last_mode() const
    {
        // Walks from the newest packet back, so a later broadcast beats an earlier packet to the
        // board itself: STANDBY to 3 followed by DISABLED to 255 gives DISABLED. A MODE packet
        // without payload is passed over.
        for (auto it = device.received.rbegin(); it != device.received.rend(); ++it)
            if ((it->device_id == DEVICE || it->device_id == 255) && it->packet_id == int(PacketID::MODE) &&
                !it->payload.isEmpty())
                return quint8(it->payload[0]);
        // An empty optional compares unequal to any mode, so a wait on last_mode() keeps waiting
        // until a MODE packet arrives.
        return std::nullopt;
    }
    // The holds every ending must give back.
    void expect_link_given_back()
    {
        // Both are read at once, without waiting, so the holds must already be released when a
        // test calls this.
        EXPECT_TRUE(sending_switch::enabled());
        EXPECT_FALSE(manager->pause_autoconfig());
    }

    // Members are destroyed from the bottom up, so the temporary home outlasts the settings, the
    // device and the panel.
    TempHome home;
    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<ConnectionManager> manager;
    UdpDevice device;
    icmu_sim::IcmuChipBoard *board = nullptr;
    CommConnection *connection = nullptr;
    std::shared_ptr<const icmu::Phasefit> bridge;
    std::unique_ptr<ICMUEncoderCalibrationPanel> panel;
    ICMUEncoderCalibration *modal = nullptr;
};

TEST_F(IcmuPanelTest, ShowingTakesTheLinkAndHidingGivesItBack)
{
    show_ready();
    // No run has been started yet: showing the panel is enough to take both holds.
    EXPECT_FALSE(sending_switch::enabled());
    EXPECT_TRUE(manager->pause_autoconfig());
    EXPECT_TRUE(console_has("Setting all controls to off"));
    EXPECT_TRUE(run_until([&] { return modal->polling(); }, 2s));
    panel->set_shown(false);
    // The holds must be back as soon as set_shown returns. The STANDBY packet still has to travel
    // through the connection, so that one is waited for below.
    expect_link_given_back();
    EXPECT_FALSE(modal->polling());
    ASSERT_TRUE(run_until([&] { return last_mode() == int(Mode::STANDBY); }, 2s));
}

TEST_F(IcmuPanelTest, AFullRunCalibratesTheChipAndWriteFillsItsEepromAfterConfirmation)
{
    show_ready();
    EXPECT_FALSE(modal->can_write());
    modal->dc_motor_calibration_btn();
    EXPECT_TRUE(modal->running_calibration());
    // With one iteration the panel's own estimate for this capture would be 8 + 4 × 3 + 12 = 32 s,
    // so the limit has to stay well above that if the samples or the period grow.
    ASSERT_TRUE(run_until([&] { return !modal->running_calibration(); }, 60s)) << modal->console_output().toStdString();
    ASSERT_TRUE(modal->can_write()) << modal->console_output().toStdString();
    EXPECT_TRUE(console_has("Calibration complete. Check for errors before continuing"));
    EXPECT_EQ(modal->progress(), 10000);
    // The chip's registers now cancel its errors to within a step.
    const mu::TrackErrors left =
        icmu_sim::effectiveErrors(master_errors(), icmu_sim::IcmuChipBoard::master_registers(board->outer));
    // One register step is the finest correction possible; the extra 1 % allows for rounding. The
    // master started at 4 and -3 steps, so an uncorrected chip fails here.
    EXPECT_LE(std::abs(left.sineOffset), 1.01 * mu::kSineOffset.lsb);
    EXPECT_LE(std::abs(left.cosineOffset), 1.01 * mu::kCosineOffset.lsb);
    // The plots are filled in after plot_delay, so they can still be empty when the run has ended.
    ASSERT_TRUE(run_until([&] { return !modal->plot_phase_margin().empty(); }, 2s));
    EXPECT_TRUE(modal->margin_max_text().startsWith(" N. Max: "));
    EXPECT_FALSE(modal->relative_adjustments().isEmpty());

    // The bridge runs on the station's own model: WRITE asks first.
    ASSERT_TRUE(modal->library_is_station_model());
    modal->write_btn();
    EXPECT_TRUE(modal->write_confirmation_pending());
    // Time for a write sent too early to arrive; checking at once would pass even if one were on
    // its way.
    run_for(100ms);
    EXPECT_FALSE(board->outer.eeprom);
    modal->confirm_write(true);
    EXPECT_TRUE(console_has("Finished writing to EEPROM"));
    // The console line appears when the command is issued, while the chip stores its registers
    // once the packet reaches it, hence the wait.
    ASSERT_TRUE(run_until([&] { return board->outer.eeprom.has_value(); }, 2s));
    EXPECT_EQ(*board->outer.eeprom, board->outer.registers);

    // WRITE belongs to the run's device and type.
    modal->set_device_id(DEVICE + 1);
    EXPECT_FALSE(modal->can_write());
    panel->set_shown(false);
    expect_link_given_back();
}

TEST_F(IcmuPanelTest, EveryEndButCompletionLeavesTheBoardInStandbyAndGivesTheLinkBack)
{
    // One way to end a run. An empty function means the case has no such step, and an empty
    // std::function throws when called, so both are tested before use.
    struct Case {
        const char *name;
        std::function<void()> inject;                 // before the run
        std::function<void()> end;                    // during the run (may be empty)
        const char *console;                          // what the console says
    };
    const Case cases[] = {
        {"a stop during the capture", {},
         [&] {
             // Waits for a stream so that the stop lands in the capture and not in the setup
             // before it. The same button that started the run then stops it.
             ASSERT_TRUE(run_until([&] { return board->streams_started > 0; }, 20s));
             modal->dc_motor_calibration_btn();
         },
         "Calibration process has been stopped."},
        {"a missing echo", [&] { board->no_echo = {2}; }, {}, "Encoder error - Failed to update: VOSS_M"},
        {"a silent stream", [&] { board->silent_stream = true; }, {},
         "Calibration failed. Device might be entering compliance"},
        {"the panel hidden", {},
         [&] {
             ASSERT_TRUE(run_until([&] { return board->streams_started > 0; }, 20s));
             panel->set_shown(false);
         },
         "Starting calibration thread"},
        {"a change of device", {},
         [&] {
             // last_mode() looks at DEVICE and the broadcast id, so after this change to another
             // id the STANDBY must still go to the board that was being calibrated.
             ASSERT_TRUE(run_until([&] { return board->streams_started > 0; }, 20s));
             modal->set_device_id(DEVICE + 2);
         },
         "Calibration process has been stopped."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The board is shared by all cases. A fault left over would spoil the next case, and an
        // old stream count would satisfy its wait before its own capture had begun.
        board->no_echo.clear();
        board->silent_stream = false;
        board->streams_started = 0;
        if (c.inject)
            c.inject();
        show_ready();
        // Cleared after the panel is ready and before the start, so the message looked for below
        // comes from this run.
        modal->console().clear();
        modal->dc_motor_calibration_btn();
        ASSERT_TRUE(modal->running_calibration());
        if (c.end)
            c.end();
        ASSERT_TRUE(run_until([&] { return !modal->running_calibration(); }, 30s));
        // The run can be marked as ended while its worker is still finishing, so the two are
        // waited for separately before the results are read.
        ASSERT_TRUE(run_until([&] { return !modal->worker_alive(); }, 5s));
        EXPECT_TRUE(console_has(c.console)) << modal->console_output().toStdString();
        EXPECT_FALSE(modal->can_write());
        // This must come before the received packets are cleared, because last_mode() reads that
        // same list.
        ASSERT_TRUE(run_until([&] { return last_mode() == int(Mode::STANDBY); }, 2s));
        // Nothing the stopped worker had queued reaches the board afterwards.
        device.received.clear();
        run_for(200ms);
        for (const auto &p : device.received)
            EXPECT_NE(p.packet_id, icmu::OUTER_PACKETS.write);
        // In the hidden-panel case this hides the panel a second time, which must leave the holds
        // released.
        panel->set_shown(false);
        expect_link_given_back();
        modal->set_device_id(DEVICE);
    }
}

TEST_F(IcmuPanelTest, TheEmergencyStopEndsARunAndTheToolSendsNothingThatUndoesIt)
{
    show_ready();
    modal->dc_motor_calibration_btn();
    ASSERT_TRUE(run_until([&] { return board->streams_started > 0; }, 20s));
    // The test plays the stop itself: it takes the stop's hold under its own name, then broadcasts
    // DISABLED. The hold lasts as long as this object, until release().
    HoldSwitch::Hold stop = sending_switch::hold(sending_switch::EMERGENCY_STOP_HOLDER);
    connection->send(255, int(PacketID::MODE), PacketValue::ints({int(Mode::DISABLED)}), false, false, true);
    ASSERT_TRUE(run_until([&] { return !modal->running_calibration(); }, 5s));
    EXPECT_TRUE(console_has("Emergency stop: calibration stopped"));
    panel->set_shown(false);
    // Leaves time for a late STANDBY from the tool, which would replace DISABLED as the newest
    // mode.
    run_for(200ms);
    // The board stays in the stop's DISABLED; the tool's hold is gone but the stop's remains.
    EXPECT_EQ(last_mode(), int(Mode::DISABLED));
    // Sending is off while anyone holds it, so this alone cannot tell whose hold remains. That it
    // comes back on after stop.release() shows the tool had already let go.
    EXPECT_FALSE(sending_switch::enabled());
    EXPECT_FALSE(manager->pause_autoconfig());
    stop.release();
    EXPECT_TRUE(sending_switch::enabled());
}

TEST_F(IcmuPanelTest, BadInputIsRefusedNamingTheField)
{
    show_ready();
    struct Case {
        std::function<bool()> enter;
        const char *console;
    };
    // "nan" and "inf" are accepted by common number parsers, so they need a refusal of their own,
    // whereas 400 is a proper number outside the range. 48 is a multiple of 16 and still not one
    // of the four allowed counts.
    const Case cases[] = {
        {[&] { return modal->set_current_text("nan"); }, "Current: a number of mA"},
        {[&] { return modal->set_current_text("inf"); }, "Current: a number of mA"},
        {[&] { return modal->set_current_text("400"); }, "Current: a number of mA"},
        {[&] { return modal->set_openloop_text("1.5"); }, "Open-loop value: a number within"},
        {[&] { return modal->set_iterations_text("0"); }, "Iterations: a whole number"},
        {[&] { return modal->mpc_pole_pairs(48); }, "Master periods must be 16, 32, 64 or 128"},
        {[&] { return modal->set_device_id_text("0xZZ"); }, "Device ID: "},
        {[&] { return modal->filter_openloop_magnitude("-inf"); }, "Open-loop magnitude: not a number"},
    };
    for (const Case &c : cases) {
        modal->console().clear();
        EXPECT_FALSE(c.enter()) << c.console;
        EXPECT_TRUE(console_has(c.console)) << c.console;
    }
    // A refused entry must leave the previous value in place, not a clamped or zero one.
    EXPECT_EQ(modal->current_value(), 250);
    EXPECT_EQ(modal->master_periods(), 16);
    // The magnitude: up to 0.5 plain, up to 1 with a warning, beyond refused.
    EXPECT_TRUE(modal->filter_openloop_magnitude("-0.4"));
    EXPECT_EQ(modal->openloop_field_colour(), factory_kit::inactive_colour());
    EXPECT_TRUE(modal->filter_openloop_magnitude("0.8"));
    EXPECT_EQ(modal->openloop_field_colour(), factory_kit::warning_colour());
    EXPECT_FALSE(modal->filter_openloop_magnitude("1.2"));
    // The refused 1.2 leaves the last accepted value, the one that drew a warning.
    EXPECT_DOUBLE_EQ(modal->openloop_magnitude(), 0.8);
    // BLDC input on a constricted joint is refused.
    modal->set_device_type(ICMUEncoderCalibration::LINEAR_BEND);
    modal->bldc_inner_calibration_btn();
    EXPECT_TRUE(console_has("Linear/Bend is not a valid joint type for BLDC (input)"));
    EXPECT_FALSE(modal->running_calibration());
}

TEST_F(IcmuPanelTest, AFailedStartLeavesItsButtonAsTheStopAndFactoryModeOffRefusesRuns)
{
    // show_ready() is not used because it waits for the device to be present, which does not
    // happen with an id nobody answers.
    panel->set_shown(true);
    ASSERT_TRUE(run_until([&] { return modal->is_open(); }, 2s));
    modal->set_connection(connection);
    modal->set_device_id(DEVICE + 5); // nobody answers
    modal->dc_motor_calibration_btn();
    EXPECT_TRUE(console_has("Calibration failed to start. Device not connected."));
    // The button stays down after the failed start, so the next press is taken as a stop and not
    // as a second attempt.
    EXPECT_TRUE(modal->running_dc());
    modal->dc_motor_calibration_btn();
    EXPECT_FALSE(modal->running_dc());
    EXPECT_TRUE(console_has("Calibration process has been stopped."));

    settings->set_factory_mode(false);
    modal->console().clear();
    modal->dc_motor_calibration_btn();
    EXPECT_TRUE(console_has("Calibration refused: factory mode is off"));
    // Unlike the failed start above, a refusal does not leave the button down.
    EXPECT_FALSE(modal->running_dc());
}

TEST_F(IcmuPanelTest, SaveOutcomesFollowTheCounterAndPollingRestartsAfterEvery)
{
    const int SAVE = int(PacketID::SAVE);
    device.reply = [](int, int packet) {
        return packet == int(PacketID::SAVE) ? UdpDevice::int_payload(0) : float_payload({1.5f});
    };
    struct Case {
        const char *name;
        std::function<void()> inject;
        const char *text;
    };
    const Case cases[] = {
        {"the counter rises", [] {}, "Saved"},
        {"no answer to the first count", [&] { device.silent.insert({DEVICE, SAVE}); }, "Failed"},
        {"a count that does not rise", [&] { device.refused.insert(SAVE); }, "Failed"},
        {"no answer after the save",
         [&] {
             // The board goes silent once a SAVE frame has arrived, whereas the earlier case is
             // silent from the start. That puts the lost answer at a later stage of the save.
             device.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
                 if (p.packet_id == SAVE)
                     device.silent.insert({DEVICE, SAVE});
             };
         },
         "Failed"},
        {"no connection", [&] { modal->set_connection(QStringLiteral("no such connection")); }, "Failed: No Connection"},
    };
    show_ready();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the faults and the connection change of the case before, so the cases do not
        // depend on their order.
        device.silent.clear();
        device.refused.clear();
        device.on_frame = {};
        modal->set_connection(connection);
        c.inject();
        modal->do_save_config();
        // Polling must stop within the call itself; it is checked before any events are run.
        EXPECT_FALSE(modal->polling());
        ASSERT_TRUE(run_until([&] { return modal->save_string() != "Saving..."; }, 10s));
        EXPECT_EQ(modal->save_string(), c.text);
        ASSERT_TRUE(run_until([&] { return modal->polling(); }, 2s));
    }
}

TEST(IcmuPanelFormulas, GainsMarginsProgressAndThinning)
{
    // Example: 0x0A is 01 010 in bits, so coarse 1 gives 7.8 and fine 2 gives 20^(2/8) = 2.115,
    // together about 16.49.
    struct Gain {
        int byte;
        double gain;
    };
    // coarse = bits 4..3, fine = bits 2..0: coarse factor × e^(ln 20 / 8 × fine)
    for (const Gain &g : {Gain{0x00, 4.4}, Gain{0x08, 7.8}, Gain{0x18, 20.7}, Gain{0x1F, 20.7 * std::exp(std::log(20.0) / 8 * 7)},
                          Gain{0x0A, 7.8 * std::exp(std::log(20.0) / 8 * 2)}})
        EXPECT_NEAR(ICMUEncoderCalibration::gain_of(g.byte), g.gain, 1e-9) << g.byte;
    // Gain is bad in both directions: 251 and 29 are errors, 201 and 59 warnings, 100 is good. The
    // margin below is worse only as it grows.
    EXPECT_EQ(ICMUEncoderCalibration::gain_colour(251), factory_kit::error_colour());
    EXPECT_EQ(ICMUEncoderCalibration::gain_colour(29), factory_kit::error_colour());
    EXPECT_EQ(ICMUEncoderCalibration::gain_colour(201), factory_kit::warning_colour());
    EXPECT_EQ(ICMUEncoderCalibration::gain_colour(59), factory_kit::warning_colour());
    EXPECT_EQ(ICMUEncoderCalibration::gain_colour(100), factory_kit::good_colour());
    EXPECT_EQ(ICMUEncoderCalibration::margin_colour(91), factory_kit::error_colour());
    EXPECT_EQ(ICMUEncoderCalibration::margin_colour(75), factory_kit::warning_colour());
    EXPECT_EQ(ICMUEncoderCalibration::margin_colour(59), factory_kit::good_colour());
    // Judged by magnitude, so negative values follow the same bands; 3.9 is still a warning and
    // -4.0 already an error.
    EXPECT_EQ(ICMUEncoderCalibration::relative_colour(-1.9), factory_kit::good_colour());
    EXPECT_EQ(ICMUEncoderCalibration::relative_colour(3.9), factory_kit::warning_colour());
    EXPECT_EQ(ICMUEncoderCalibration::relative_colour(-4.0), factory_kit::error_colour());
    // 128 master periods: the scale and the percentage denominator are 64.
    EXPECT_EQ(icmu::track_error_scale(128), 64);
    // S = 8 + (2 it + 2) samples / (1000 / period) + 6 (it + 1), plus it samples / (1000 / period) when linear.
    EXPECT_DOUBLE_EQ(ICMUEncoderCalibration::expected_seconds(1, 5000, 5, false), 8.0 + 4 * 25.0 + 12.0);
    // 25000 samples at 2 ms take 50 s. Two iterations give 8 + 6 × 50 + 18 = 326 s, and the linear
    // joint adds 2 × 50 for 426 s.
    EXPECT_DOUBLE_EQ(ICMUEncoderCalibration::expected_seconds(2, 25000, 2, true), 8.0 + 6 * 50.0 + 18.0 + 2 * 50.0);
    // Curves longer than 4500 are thinned to every k-th value and cut at 4500.
    std::vector<int32_t> curve(10000);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = int32_t(i);
    // Each value equals its index, so the result shows which were kept. 10000 / 4500 rounds down
    // to a step of 2; that would give 5000 values, so the cut at 4500 ends at index 4499 × 2 =
    // 8998.
    const auto thin = ICMUEncoderCalibration::thinned(curve);
    ASSERT_EQ(thin.size(), 4500u);
    EXPECT_EQ(thin[1], 2);
    EXPECT_EQ(thin.back(), 8998);
    EXPECT_EQ(ICMUEncoderCalibration::thinned({1, 2, 3}).size(), 3u);
}

// The factory tab binds the iC-MU button when the bridge loads from the program's folder.
class IcmuFactoryTabTest : public IcmuPanelTest {
protected:
    void TearDown() override
    {
        // The build hook and the panel registry are reached through static calls and outlive the
        // fixture, so they are cleared here before the objects beneath them go.
        HUDFactoryTabPanel::set_build_hook({});
        panel_registry::unregister_panel(QStringLiteral("ICMUEncoderCalibrationPanel"));
        panel_registry::unregister_panel(QStringLiteral("SequencerPanel"));
        IcmuPanelTest::TearDown();
    }
};

TEST_F(IcmuFactoryTabTest, WithoutTheBridgeTheButtonOpensNothing)
{
    // A folder that does not exist, so no bridge can be loaded from it.
    hudpanels_factory_modules::register_panels(QStringLiteral("/nonexistent/program"));
    HUDFactoryTabPanel tab(std::make_shared<MainScreenServices>());
    MenuItem *item = tab.item(QStringLiteral("icmu_encoder_calibration"));
    ASSERT_TRUE(item);
    item->set_down(true);
    EXPECT_FALSE(item->target_widget());
    EXPECT_FALSE(item->panel_shown());
    // The button stays in the tab even though it opens nothing, so the count is not reduced.
    EXPECT_EQ(tab.items().size(), 18);
}

TEST_F(IcmuFactoryTabTest, TheButtonOpensThePanelAndFactoryModeOffEndsARunAndUnloadsTheMenu)
{
    hudpanels_factory_modules::register_panels(QStringLiteral(HC_BUILD_ROOT));
    loadsave::save_settings(loadsave::Json(true), "default_factory_mode_setting.json");
    HUDButtonListFactory factory(std::make_shared<MainScreenServices>(), settings.get());
    ASSERT_TRUE(factory.factory_panel());
    run_for(10ms);
    factory.set_button_state("down");
    MenuItem *item = factory.factory_panel()->item(QStringLiteral("icmu_encoder_calibration"));
    item->set_down(true);
    // The cast gives null for a missing widget and for one of another type, so the assertion below
    // covers both.
    auto *wrapper = qobject_cast<ICMUEncoderCalibrationPanel *>(item->target_widget());
    ASSERT_TRUE(wrapper);
    // This is a second panel, made by the tab. The fixture's own panel stays hidden, so
    // show_ready() would act on the wrong one and its steps are repeated here.
    ICMUEncoderCalibration *cal = wrapper->calibration_modal();
    ASSERT_TRUE(run_until([&] { return cal->is_open(); }, 2s));
    cal->set_connection(connection);
    cal->set_device_id(DEVICE);
    ASSERT_TRUE(cal->set_samples_text("1500"));
    ASSERT_TRUE(cal->set_sample_period_text("2"));
    ASSERT_TRUE(run_until([&] { return cal->device_present(); }, 3s));
    cal->dc_motor_calibration_btn();
    ASSERT_TRUE(run_until([&] { return board->streams_started > 0; }, 20s));

    // A QPointer turns null when its object is destroyed, so it can be tested after the menu is
    // unloaded, when the raw pointer may no longer be used.
    QPointer<ICMUEncoderCalibration> guard(cal);
    settings->set_factory_mode(false);
    EXPECT_FALSE(factory.factory_panel());
    ASSERT_TRUE(run_until([&] { return last_mode() == int(Mode::STANDBY); }, 2s));
    expect_link_given_back();
    // Objects released with deleteLater go when their DeferredDelete event is delivered. Sending
    // those events by hand makes the deletion happen before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
}

TEST_F(IcmuPanelTest, ThePanelAfterARunIsDrawnWithoutWarningsAndKeptAsAPicture)
{
    // A joint with some eccentricity, so the nonius curves have something to show.
    board->outer.encoder.master.eccentricity = 0.003;
    board->outer.encoder.nonius.eccentricity = 0.006;
    board->outer.encoder.nonius.eccentricityPhase = 1.0;
    show_ready();
    modal->dc_motor_calibration_btn();
    ASSERT_TRUE(run_until([&] { return !modal->running_calibration(); }, 60s));
    ASSERT_TRUE(run_until([&] { return !modal->plot_phase_margin().empty(); }, 2s));
    run_for(300ms); // a gains pass after the run

    // Created before the engine so that warnings from loading the layout are caught as well as
    // those from drawing it.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.resize(1280, 800);
    window.setColor(QColor(30, 40, 60));
    window.show();
    // A window that is not exposed may not be rendered, and the grab below needs a drawn frame.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT))
                                                                  .absoluteFilePath(QString::fromLatin1(
                                                                      ICMUEncoderCalibrationPanel::LAYOUT))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is given as an initial property so that the bindings find it on their first
    // evaluation; set later, they would first run without it and could warn.
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(panel.get())}})));
    ASSERT_TRUE(item);
    // This sets the visual parent and does not pass on ownership. The item is declared after the
    // window and the engine, so it is destroyed before both.
    item->setParentItem(window.contentItem());
    run_for(500ms);
    const QImage picture = window.grabWindow();
    EXPECT_TRUE(picture.save(test_artifact(QStringLiteral("icmu_calibration_panel.png"))));
    // Read after the grab, so warnings raised while the panel was being drawn count too.
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

} // namespace
