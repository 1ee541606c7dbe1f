// The joint consoles on a simulated board behind the real connection server child, their sends
// drained by the connection manager's loop: the mode choice, typed demands, the polling period,
// presence and its loss, the callback save with a hand-driven clock, and sends refused on the
// console while another tool or the emergency stop holds sending.
#include "hudpanels/factory_modules/encoder_calibration.h"
#include "hudpanels/factory_modules/joint_control.h"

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

namespace {

// The id the board is hosted under; show_ready() chooses the same one and frames() counts for it
// alone.
constexpr int DEVICE = 2;

// The consoles' 1 s and 10 s waits, fired by hand.
struct HandClock {
    // The context is held weakly, so a callback whose console has been destroyed is skipped by
    // fire() instead of running on freed memory.
    struct Entry {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::vector<Entry> entries;
    // Fires (once) every entry of that delay.
    void fire(std::chrono::milliseconds delay)
    {
        // The due entries run from a copy, after their removal: a callback that schedules again
        // appends to `entries`, which would break a loop over the vector itself. A wait it adds
        // with the same delay stays for the next fire().
        auto due = entries;
        std::erase_if(entries, [&](const Entry &e) { return e.delay == delay; });
        for (auto &e : due)
            if (e.delay == delay && e.context)
                e.fn();
    }
    // Counts an entry even when its context is already gone, so it tells that a wait was asked
    // for, not that its callback will run.
    bool has(std::chrono::milliseconds delay) const
    {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.delay == delay; });
    }
};

TEST(JointConsoleModes, EveryModeInOrderOfItsNumber)
{
    const QStringList modes = JointConsole::mode_texts();
    ASSERT_FALSE(modes.isEmpty());
    EXPECT_EQ(modes.front(), "STANDBY (0)");
    EXPECT_TRUE(modes.contains("POSITION_CONTROL (2)"));
    EXPECT_TRUE(modes.contains("KM_END_VEL_ALWAYS_UP (49)"));
    // Starts below zero so that the first text, number 0, passes the strict comparison; a repeated
    // number further on fails it.
    int previous = -1;
    for (const QString &m : modes) {
        // "STANDBY (0)" gives "0)" after the bracket and "0" once the last character is cut.
        const int n = m.section('(', 1).chopped(1).toInt();
        EXPECT_GT(n, previous) << m.toStdString();
        previous = n;
    }
}

// The base order matters: StationAppFirst is constructed before LinkHandleTest and before the
// members below.
class JointConsoleTest : public StationAppFirst, public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        settings = std::make_unique<GlobalSettings>();
        settings->set_factory_mode(true);
        sending_switch::set_enabled(true);
        manager = std::make_unique<ConnectionManager>();
        manager->communication_loop();
        board = &device.host<SecondLineActuatorBoard>(DEVICE);
        device.keeps_writes = true;
        // A save is judged by reading the counter before and after it, so the counter needs an
        // answer from the start; it begins at 0.
        device.memory[{DEVICE, int(PacketID::SAVE)}] = UdpDevice::int_payload(0);
        connection = udp_handle(device);
        JointConsole::open_delay = 1ms;
        // The hook is static and captures this fixture. Nothing handed to it runs by itself: a
        // test has to call clock.fire() with the delay, so a ten second wait costs no real time.
        JointConsole::schedule = [this](QObject *context, std::chrono::milliseconds delay, std::function<void()> fn) {
            clock.entries.push_back({delay, context, std::move(fn)});
        };
        panel = std::make_unique<JointControlPanel>();
        joint = panel->console();
    }
    void TearDown() override
    {
        // Both statics outlive the fixture. The hook must go, as it points at this object's clock,
        // and the next test expects the usual opening delay.
        JointConsole::schedule = {};
        JointConsole::open_delay = 100ms;
        panel.reset();
        encoder.reset();
        // The loop gets 20 ms between remove_self() and the destruction, so that work already
        // queued can still run while the manager exists.
        manager->remove_self();
        run_for(20ms);
        manager.reset();
        settings.reset();
        LinkHandleTest::TearDown();
    }
    // Brings a console to the state the tests start from: opened, connected and with the device
    // seen. The caller must have shown the panel first, or the wait for the opening text runs out.
    void show_ready(JointConsole *console = nullptr)
    {
        console = console ? console : joint;
        // Showing the panel opens its console on a later turn of the loop, and opening checks the
        // device again: choosing the device before that lets the open's check overtake the test's.
        ASSERT_TRUE(run_until([&] { return console_has(console, "Setting all controls to off"); }, 3s));
        console->set_connection(connection);
        console->set_device_id(DEVICE);
        ASSERT_TRUE(run_until([&] { return console->device_present(); }, 3s));
    }
    bool console_has(JointConsole *console, const char *text) const
    {
        return console->console_output().contains(QString::fromUtf8(text));
    }
    // Counts what the device has received since the start or the last clear of `received`, so a
    // test that looks for silence takes a count first or knows it to be zero.
    size_t frames(int packet) const
    {
        return size_t(std::count_if(device.received.begin(), device.received.end(),
                                    [&](const auto &p) { return p.device_id == DEVICE && p.packet_id == packet; }));
    }

    // Declared first, hence destroyed last: the temporary home is there before the settings are
    // made in SetUp() and outlasts every other member.
    TempHome home;
    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<ConnectionManager> manager;
    UdpDevice device;
    SecondLineActuatorBoard *board = nullptr;
    CommConnection *connection = nullptr;
    HandClock clock;
    std::unique_ptr<JointControlPanel> panel;
    std::unique_ptr<EncoderCalibrationPanel> encoder;
    // Not owned: it belongs to `panel` and dangles once TearDown() resets that.
    JointConsole *joint = nullptr;
};

TEST_F(JointConsoleTest, AModeChoiceSendsItsNumberAndOtherTextsAreNoMode)
{
    panel->set_shown(true);
    show_ready();
    EXPECT_TRUE(console_has(joint, "Setting all controls to off"));
    EXPECT_TRUE(console_has(joint, "Device 2 Connected"));
    EXPECT_TRUE(joint->send_mode("POSITION_CONTROL (2)"));
    EXPECT_TRUE(console_has(joint, "Sending mode 2"));
    // A true result from send_mode() means the demand was accepted, not that it arrived. The
    // board's mode shows the arrival, and the console's own text follows when the mode is read
    // back.
    ASSERT_TRUE(run_until([&] { return board->mode() == Mode::POSITION_CONTROL; }, 2s));
    ASSERT_TRUE(run_until([&] { return joint->current_mode_str() == "POSITION_CONTROL (2)"; }, 2s));
    // The match is exact: an unlisted mode, an empty text, the parts swapped and lower case all
    // fail.
    for (const char *text : {"WARP (99)", "", "(2) POSITION_CONTROL", "position_control (2)"}) {
        // Without the clearing, the message of the previous text would satisfy the check for this
        // one.
        joint->console().clear();
        EXPECT_FALSE(joint->send_mode(text)) << text;
        EXPECT_TRUE(console_has(joint, "Cant find Mode")) << text;
    }
}

TEST_F(JointConsoleTest, TypedDemandsAndPeriodsMustBeNumbers)
{
    panel->set_shown(true);
    show_ready();
    EXPECT_TRUE(joint->send_openloop("0.3"));
    EXPECT_TRUE(console_has(joint, "Sending openloop 0.3"));
    // The board holds a float, so the exact comparison is with 0.3f. The console's value is
    // compared with the double 0.3 and needs the tolerance: 0.3f is about 0.3000000119.
    ASSERT_TRUE(run_until([&] { return board->drive_openloop == 0.3f; }, 2s));
    ASSERT_TRUE(run_until([&] { return std::abs(joint->openloop() - 0.3) < 1e-6; }, 2s));
    // The count before the refused texts; if it is unchanged 100 ms later, none of them reached
    // the wire. "nan" and "inf" are in the list because common number parsers accept them.
    const size_t velocities = frames(int(PacketID::VELOCITY));
    for (const char *text : {"nan", "inf", "-inf", "fast", ""})
        EXPECT_FALSE(joint->send_velocity(text)) << text;
    run_for(100ms);
    EXPECT_EQ(frames(int(PacketID::VELOCITY)), velocities);

    for (const char *text : {"0", "-0.5", "nan", "inf", "soon"})
        EXPECT_FALSE(joint->set_request_period(text)) << text;
    // A refused text leaves the period in force as it was, here still the initial 0.1 s.
    EXPECT_DOUBLE_EQ(joint->request_period(), 0.1);
    EXPECT_TRUE(joint->set_request_period("0.25"));
    EXPECT_DOUBLE_EQ(joint->request_period(), 0.25);
}

TEST_F(JointConsoleTest, ASendWhileSendingIsHeldIsRefusedNamingTheHolder)
{
    panel->set_shown(true);
    show_ready();
    {
        // The hold lasts as long as this object, so the closing brace releases it before the next
        // block takes its own.
        HoldSwitch::Hold tool = sending_switch::hold("iC-MU calibration");
        joint->console().clear();
        EXPECT_FALSE(joint->send_openloop("0.4"));
        EXPECT_TRUE(console_has(joint, "Not sent: sending is held by iC-MU calibration"));
    }
    {
        // This hold stops motion demands alone, which is why the velocity is refused below while
        // the change to STANDBY passes.
        HoldSwitch::Hold stop = sending_switch::hold_demands(sending_switch::EMERGENCY_STOP_HOLDER);
        joint->console().clear();
        EXPECT_FALSE(joint->send_velocity("0.2"));
        EXPECT_TRUE(console_has(joint, "Not sent: sending is held by emergency stop"));
        // STANDBY is no motion demand: it still goes.
        EXPECT_TRUE(joint->send_mode("STANDBY (0)"));
    }
    // Both holds are over by now. A refused velocity that had been queued rather than dropped
    // would go out in this time and show in the frame count.
    run_for(150ms);
    EXPECT_NE(board->drive_openloop, 0.4);
    EXPECT_EQ(frames(int(PacketID::VELOCITY)), 0u);
}

TEST_F(JointConsoleTest, ASilentDeviceIsLostAndItsModeUnknown)
{
    panel->set_shown(true);
    show_ready();
    // The mode must be known first; otherwise the "UNKNOWN" below could be the text from before
    // any answer.
    ASSERT_TRUE(run_until([&] { return joint->current_mode_str() == "STANDBY (0)"; }, 2s));
    EXPECT_TRUE(joint->polling());
    device.answer = false;
    ASSERT_TRUE(run_until([&] { return !joint->device_present(); }, 3s));
    EXPECT_TRUE(console_has(joint, "Lost device connection."));
    EXPECT_EQ(joint->current_mode_str(), "UNKNOWN");
    EXPECT_EQ(joint->device_button_text(), "Check");
    EXPECT_FALSE(joint->polling());
}

TEST_F(JointConsoleTest, TheCallbackSaveReportsTheCounterAndGivesUpAtTenSeconds)
{
    panel->set_shown(true);
    show_ready();
    // Not in factory mode: the counter does not move.
    joint->do_save_config();
    EXPECT_EQ(joint->save_string(), "SAVING ...");
    // The recount wait appears once the counter's first reading has been answered, so this also
    // waits for that answer. Firing it starts the second reading, and the two are compared.
    ASSERT_TRUE(run_until([&] { return clock.has(JointConsole::SAVE_RECOUNT); }, 3s));
    clock.fire(JointConsole::SAVE_RECOUNT);
    ASSERT_TRUE(run_until([&] { return joint->save_string() != "SAVING ..."; }, 3s));
    EXPECT_EQ(joint->save_string(), "SAVE: ERROR");
    EXPECT_TRUE(console_has(joint, "SAVE_ERROR: Ensure you are in factory mode. save counter did not increment."));
    // The ten second wait has two outcomes: after a finished save it puts the label back to
    // "SAVE", while on one still running it reports the failure, as at the end of this test.
    clock.fire(JointConsole::SAVE_GIVE_UP);
    EXPECT_EQ(joint->save_string(), "SAVE");

    // In factory mode it moves.
    ASSERT_TRUE(joint->send_mode("FACTORY (8)"));
    // The save must not start before the board has really changed mode, since it does not count
    // saves outside FACTORY.
    ASSERT_TRUE(run_until([&] { return board->mode() == Mode::FACTORY; }, 2s));
    joint->do_save_config();
    ASSERT_TRUE(run_until([&] { return clock.has(JointConsole::SAVE_RECOUNT); }, 3s));
    // The recount is held back until the board has counted the save; read earlier, the counter
    // could still show its old value and the result would be an error. The count is 1 because the
    // first attempt moved nothing.
    ASSERT_TRUE(run_until([&] { return device.saves[DEVICE] == 1; }, 2s));
    clock.fire(JointConsole::SAVE_RECOUNT);
    ASSERT_TRUE(run_until([&] { return joint->save_string() == "SAVE: SUCCESSFUL"; }, 3s));

    // No answer at all: "SAVE: Failed" once ten seconds have passed, and not before.
    device.silent.insert({DEVICE, int(PacketID::SAVE)});
    joint->do_save_config();
    // A second of real time changes nothing, as the give-up wait sits in the hand clock.
    run_for(1s);
    EXPECT_EQ(joint->save_string(), "SAVING ...");
    EXPECT_FALSE(clock.has(JointConsole::SAVE_RECOUNT));
    clock.fire(JointConsole::SAVE_GIVE_UP);
    EXPECT_EQ(joint->save_string(), "SAVE: Failed");
}

TEST_F(JointConsoleTest, TheEncoderConsolePollsModeAndOpenLoopOnly)
{
    encoder = std::make_unique<EncoderCalibrationPanel>();
    EncoderCalibration *console = encoder->console_modal();
    ASSERT_TRUE(console);
    EXPECT_FALSE(console->period_settable());
    EXPECT_DOUBLE_EQ(console->request_period(), 0.5);
    EXPECT_FALSE(console->set_request_period("0.2"));
    encoder->set_shown(true);
    show_ready(console);
    // Drops the requests made while opening, so that the loop below judges polling alone. At a
    // period of 0.5 s, 1200 ms leaves room for two polls.
    device.received.clear();
    run_for(1200ms);
    EXPECT_GT(frames(int(PacketID::REQUEST)), 0u);
    // Each byte of a request's payload names one packet asked for, so a single foreign id among
    // them fails the test.
    for (const auto &p : device.received)
        if (p.device_id == DEVICE && p.packet_id == int(PacketID::REQUEST))
            for (char id : p.payload)
                EXPECT_TRUE(id == char(PacketID::MODE) || id == char(PacketID::OPENLOOP)) << int(id);
    EXPECT_TRUE(console->send_openloop("0.2"));
    ASSERT_TRUE(run_until([&] { return board->drive_openloop == 0.2f; }, 2s));
    encoder->set_shown(false);
    EXPECT_FALSE(console->polling());
}

TEST_F(JointConsoleTest, TheJointControlPanelIsDrawnWithoutWarnings)
{
    // The joint panel is drawn with its device present; the encoder panel below is drawn as first
    // shown, with no device chosen.
    panel->set_shown(true);
    show_ready();
    draw_factory_panel_picture(panel.get(), JointControlPanel::LAYOUT, QStringLiteral("joint_control_panel.png"));
    encoder = std::make_unique<EncoderCalibrationPanel>();
    encoder->set_shown(true);
    draw_factory_panel_picture(encoder.get(), EncoderCalibrationPanel::LAYOUT, QStringLiteral("encoder_console.png"));
}

} // namespace
