// The motor parameter identification on a simulated second-line motor behind the real connection
// server child: a run finds the motor's damping and friction, writes them into the backup
// parameters and saves; a run that cannot succeed (no fast velocities, a silent motor, missing
// parameters) writes nothing and puts the board's own damping and friction back; a stop, hiding
// the panel or a change of device cancels the worker before CURRENT [0] and STANDBY, and nothing of
// the worker follows them. The plot after a run is kept as a picture in test_artifacts/.
#include "hudpanels/factory_modules/parameter_id.h"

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

#include <cstring>

using namespace std::chrono_literals;
using parameter_id::Pair;

namespace {

// Differs from the modal's default id of 1, so frames that reach this board show that the chosen
// id was used.
constexpr int DEVICE = 4;

// The three points give a slope of 0.5 and an intercept of 2/3. Their residuals -1/6, 1/3 and -1/6
// square to a sum of 1/6, so r² is about 0.98 here. The centred 0.75 would fall under the 0.9 that
// coefficients() demands.
TEST(ParameterIdMaths, TheFitJudgesItsResidualsAgainstTheUncentredSum)
{
    const auto fit = parameter_id::fit_line({{1, 1}, {2, 2}, {3, 2}});
    EXPECT_NEAR(fit.slope, 0.5, 1e-12);
    EXPECT_NEAR(fit.intercept, 2.0 / 3.0, 1e-12);
    ASSERT_TRUE(fit.r2);
    // Residuals 1/6 against 1 + 4 + 4 (the centred sum would give 0.75).
    EXPECT_NEAR(*fit.r2, 1.0 - (1.0 / 6.0) / 9.0, 1e-12);
    // A line through two points has no residuals whatever the data, so r² would say nothing. Left
    // empty, it makes coefficients() refuse the fit.
    EXPECT_FALSE(parameter_id::fit_line({{1, 30}, {2, 40}}).r2);
}

// Feeds velocities one at a time, as a sweep does, because converged() judges only the newest pair
// against the one before and removes it from the vector on success. In the last case -200 and -215
// differ by 15, within the threshold of 20, so the rule has to work on magnitudes.
TEST(ParameterIdMaths, ASweepConvergesWhenTheVelocityStopsRising)
{
    struct Case {
        std::vector<double> velocities;
        bool converged;
        size_t kept;
    };
    const Case cases[] = {
        {{100, 150, 200, 210}, true, 3},  // the fourth is within 20 of the third: dropped
        {{100, 150, 210}, false, 3},      // three pairs never converge
        {{100, 150, 200, 250}, false, 4},
        {{-100, -150, -200, -215}, true, 3},
    };
    for (const Case &c : cases) {
        std::vector<Pair> pairs;
        bool done = false;
        for (double v : c.velocities) {
            // The velocity doubles as the current, since the rule looks at velocities alone.
            pairs.push_back({v, v});
            done = parameter_id::converged(pairs, 20);
            if (done)
                break;
        }
        EXPECT_EQ(done, c.converged);
        EXPECT_EQ(pairs.size(), c.kept);
    }
}

TEST(ParameterIdMaths, OnlyUsableFitsGiveCoefficientsAndBothDirectionsArePositive)
{
    const parameter_id::LineFit pos{0.5, -20, 0.99};
    const parameter_id::LineFit neg{0.5, 20, 0.99};
    const auto c = parameter_id::coefficients(pos, neg, 0.05);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->damping_pos, 1e-4, 1e-12);
    EXPECT_NEAR(c->damping_neg, 1e-4, 1e-12);
    EXPECT_NEAR(c->friction_pos, 2e-3, 1e-12);
    EXPECT_NEAR(c->friction_neg, 2e-3, 1e-12);
    struct Case {
        const char *name;
        parameter_id::LineFit pos;
        double kt;
    };
    // Each row spoils one input and keeps the negative fit good, so a single bad value has to be
    // enough for a refusal. The 0.85 lies just under the r² limit of 0.9.
    const Case unusable[] = {
        {"a slope of 0", {0.0, -20, 0.99}, 0.05},
        {"a poor fit", {0.5, -20, 0.85}, 0.05},
        {"no fit", {0.5, -20, std::nullopt}, 0.05},
        {"kt not a number", pos, std::nan("")},
        {"kt infinite", pos, INFINITY},
        {"an infinite slope", {INFINITY, -20, 0.99}, 0.05},
    };
    for (const Case &u : unusable)
        EXPECT_FALSE(parameter_id::coefficients(u.pos, neg, u.kt)) << u.name;
}

// Copies the bytes instead of casting the pointer, as a byte array promises no float alignment.
// Bytes at the end that don't fill a whole float are dropped, so a payload under four bytes gives
// an empty vector and must not be indexed.
std::vector<float> floats_of(const QByteArray &payload)
{
    std::vector<float> out(size_t(payload.size()) / 4);
    std::memcpy(out.data(), payload.constData(), out.size() * 4);
    return out;
}

// Puts one simulated board behind a real connection and shortens the modal's waits. Tests call
// show_ready() before a run. The expect_ helpers wait for the board to settle, because the restore
// and the last frames arrive after running() has turned false.
class ParameterIdPanelTest : public StationAppFirst, public LinkHandleTest {
protected:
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
        // Taken before a run can zero damping and friction. Restores are compared with this copy,
        // and the tests that loop over cases reset the board from it.
        original = board->motor_parameters;
        // These are static and outlive the fixture, so TearDown() has to put the defaults back or
        // later tests in the process would run with the short values. The settings made on the
        // modal below end with the panel.
        MotorParamId::velocity_samples = 5;
        MotorParamId::plot_delay = 10ms;
        MotorParamId::write_delay = 10ms;
        MotorParamId::open_delay = 10ms;
        MotorParamId::settle = 5ms;
        panel = std::make_unique<MotorParamIdPanel>();
        modal = panel->id_modal();
        modal->transient_time = 0.02;
        modal->time2stop = 0.05;
        modal->velocity_reading_timeout = 0.4;
        modal->request_interval = 0.05;
        // Steps of 100 mA instead of 50 roughly halve the number of currents between 100 and 2000,
        // which shortens each sweep.
        ASSERT_TRUE(modal->set_setting_text("current_inc", "100"));
    }
    void TearDown() override
    {
        // The panel goes first because its closing still works on the link and the manager, for
        // example to give auto-configuration back.
        panel.reset();
        manager.reset();
        settings.reset();
        MotorParamId::velocity_samples = 100;
        MotorParamId::plot_delay = 1000ms;
        MotorParamId::write_delay = 1000ms;
        MotorParamId::open_delay = 100ms;
        MotorParamId::settle = 50ms;
        LinkHandleTest::TearDown();
    }
    // Showing the panel opens the modal, and only then are the connection and device chosen. A run
    // needs the device to have answered, hence the wait. A failed ASSERT leaves just this helper,
    // so the calling test carries on.
    void show_ready()
    {
        panel->set_shown(true);
        modal->set_connection(connection);
        modal->set_device_id(DEVICE);
        ASSERT_TRUE(run_until([&] { return modal->device_present(); }, 3s));
    }
    bool console_has(const char *text) const { return modal->console_output().contains(QString::fromUtf8(text)); }
    // The index in the frames the board got of the last MODE [STANDBY] to it.
    std::optional<size_t> last_standby() const
    {
        // The test comes before the decrement, so the body sees size - 1 down to 0, and an empty
        // list ends at once without the unsigned index wrapping.
        for (size_t i = device.received.size(); i-- > 0;) {
            const auto &p = device.received[i];
            if (p.device_id == DEVICE && p.packet_id == int(PacketID::MODE) && !p.payload.isEmpty() && p.payload[0] == 0)
                return i;
        }
        return std::nullopt;
    }
    // The restore starts when the run ends and finishes later, so busy() must clear before the
    // board is read. Entries 7 and 8 are the pair that a run overwrites with zeros and has to put
    // back.
    void expect_original_damping_and_friction()
    {
        ASSERT_TRUE(run_until([&] { return !modal->busy(); }, 3s));
        EXPECT_FLOAT_EQ(board->motor_parameters[7], original[7]);
        EXPECT_FLOAT_EQ(board->motor_parameters[8], original[8]);
        EXPECT_TRUE(console_has("Damping and friction restored.")) << modal->console_output().toStdString();
    }
    // The mode is polled because STANDBY may still be on its way when the run is reported as over.
    void expect_still_in_standby()
    {
        EXPECT_TRUE(run_until([&] { return board->mode() == Mode::STANDBY; }, 2s));
        EXPECT_EQ(board->drive_current, 0.0);
        EXPECT_FALSE(modal->holding_station_loop());
    }

    TempHome home;
    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<ConnectionManager> manager;
    UdpDevice device;
    SecondLineActuatorBoard *board = nullptr;
    CommConnection *connection = nullptr;
    std::vector<float> original;
    std::unique_ptr<MotorParamIdPanel> panel;
    MotorParamId *modal = nullptr;
};

// The simulated motor has known damping and friction, so the whole path from sweep to fit to
// stored value can be checked against them, within 2 %.
TEST_F(ParameterIdPanelTest, ARunStoresTheMotorsCoefficientsAndSavesThem)
{
    show_ready();
    modal->run_btn();
    EXPECT_TRUE(modal->running());
    EXPECT_TRUE(modal->holding_station_loop());
    ASSERT_TRUE(run_until([&] { return !modal->running(); }, 60s)) << modal->console_output().toStdString();
    ASSERT_TRUE(modal->result()) << modal->console_output().toStdString();
    EXPECT_NEAR(modal->result()->damping, board->damping, 0.02 * board->damping);
    EXPECT_NEAR(modal->result()->friction, board->friction, 0.02 * board->friction);
    EXPECT_TRUE(console_has("Velocity has converged."));
    EXPECT_TRUE(console_has("Average damping: "));
    // The negative sweep ran with negative currents and gave positive coefficients.
    ASSERT_FALSE(modal->negative_pairs().empty());
    // Pairs keep the sign of their current, and the negative sweep starts at the smallest
    // magnitude, current_min.
    EXPECT_EQ(modal->negative_pairs().front().current, -100);
    EXPECT_GT(modal->result()->friction_neg, 0);
    // Writing and saving begin after the run has ended. Waiting for either text lets a failed save
    // end the wait at once instead of using up the ten seconds.
    ASSERT_TRUE(run_until([&] { return modal->save_string() == "Saved" || modal->save_string() == "Failed"; }, 10s));
    EXPECT_EQ(modal->save_string(), "Saved");
    EXPECT_EQ(device.saves[DEVICE], 1);
    EXPECT_EQ(board->backup_parameter_writes, 1);
    // The backup parameters hold friction first and damping second.
    EXPECT_NEAR(board->backup_parameters[0], board->friction, 0.02 * board->friction);
    EXPECT_NEAR(board->backup_parameters[1], board->damping, 0.02 * board->damping);
    EXPECT_TRUE(modal->plot_drawn());
    ASSERT_TRUE(run_until([&] { return !modal->busy(); }, 3s));
    expect_still_in_standby();
}

TEST_F(ParameterIdPanelTest, ARunThatCannotSucceedWritesNothingAndRestoresTheParameters)
{
    struct Case {
        const char *name;
        std::function<void()> inject;
        const char *console;
        bool zeros_written;
    };
    // The last column tells whether the run got as far as zeroing the board's damping and
    // friction. Without the original parameters it stops before that, so there is nothing to
    // restore. In the first case 15 rad/s stays under the threshold of 20.
    const Case cases[] = {
        {"a joint that never exceeds 20 rad/s", [&] { board->max_velocity = 15; },
         "Error: Re-run parameter ID. Friction and damping coefficients could not be accurately determined", true},
        {"a motor that falls silent partway",
         [&] {
             // Lets the currents below 400 mA be measured first, so the silence falls in the
             // middle of a sweep and the reading timeout of 0.4 s has to end the run.
             device.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
                 if (p.packet_id == int(PacketID::CURRENT) && !p.payload.isEmpty() && floats_of(p.payload)[0] >= 400)
                     device.silent.insert({DEVICE, int(PacketID::VELOCITY_DEMAND_INNER)});
             };
         },
         "ERROR: velocity readings have timed out. Stopping thread.", true},
        {"motor parameters that never come", [&] { device.silent.insert({DEVICE, int(PacketID::MOTOR_PARAMETERS_2)}); },
         "ERROR: parameters not received. Stopping thread.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case injected. The backup write count is not reset, so the zero
        // expected below covers all the cases so far.
        board->max_velocity = 380;
        board->motor_parameters = original;
        board->motor_parameter_writes = 0;
        device.silent.clear();
        device.on_frame = {};
        c.inject();
        show_ready();
        modal->run_btn();
        ASSERT_TRUE(run_until([&] { return !modal->running(); }, 60s));
        EXPECT_TRUE(console_has(c.console)) << modal->console_output().toStdString();
        EXPECT_FALSE(modal->result());
        EXPECT_EQ(board->backup_parameter_writes, 0);
        // Where nothing was zeroed, even a restore would be a needless write, so the count must
        // stay at 0.
        if (c.zeros_written)
            expect_original_damping_and_friction();
        else
            EXPECT_EQ(board->motor_parameter_writes, 0);
        expect_still_in_standby();
        EXPECT_EQ(device.saves[DEVICE], 0);
        panel->set_shown(false);
    }
}

TEST_F(ParameterIdPanelTest, AStopCancelsTheWorkerBeforeStandbyAndNothingFollows)
{
    struct Case {
        const char *name;
        std::function<void()> stop;
    };
    // The run button is a toggle: pressed during a run, it stops it.
    const Case cases[] = {
        {"the stop button", [&] { modal->run_btn(); }},
        {"hiding the panel", [&] { panel->set_shown(false); }},
        {"a change of device", [&] { modal->set_device_id(DEVICE + 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board->motor_parameters = original;
        show_ready();
        modal->run_btn();
        // Waits until the motor really turns, so that the stop comes in the middle of a sweep with
        // a worker that is still sending.
        ASSERT_TRUE(run_until([&] { return board->velocity > 100; }, 20s));
        c.stop();
        // The run counts as over as soon as the stop returns, while the worker's thread may need a
        // moment longer to finish.
        EXPECT_FALSE(modal->running());
        ASSERT_TRUE(run_until([&] { return !modal->worker_alive(); }, 5s));
        ASSERT_TRUE(run_until([&] { return last_standby().has_value(); }, 2s));
        // Gives late frames time to arrive. The STANDBY is looked up only afterwards, and the last
        // one is taken because the list still holds the frames of earlier cases.
        run_for(300ms);
        const size_t standby = *last_standby();
        // CURRENT [0] went just before it; after it nothing of the run reaches the motor.
        bool zero_current_before = false;
        // Overwritten by each CURRENT frame, so the flag ends up describing the last one before
        // STANDBY.
        for (size_t i = 0; i < standby; ++i) {
            const auto &p = device.received[i];
            if (p.device_id == DEVICE && p.packet_id == int(PacketID::CURRENT))
                zero_current_before = floats_of(p.payload)[0] == 0.0f;
        }
        EXPECT_TRUE(zero_current_before);
        for (size_t i = standby + 1; i < device.received.size(); ++i) {
            const auto &p = device.received[i];
            // After a change of device, frames to the other id are legitimate and are left out.
            if (p.device_id != DEVICE)
                continue;
            EXPECT_NE(p.packet_id, int(PacketID::CURRENT)) << i;
            EXPECT_NE(p.packet_id, int(PacketID::MODE)) << i;
            // A request carries packet ids as bytes, so this finds a velocity reading asked for by
            // a worker that should be gone.
            if (p.packet_id == int(PacketID::REQUEST))
                EXPECT_FALSE(p.payload.contains(char(PacketID::VELOCITY_DEMAND_INNER))) << i;
            if (p.packet_id == int(PacketID::MOTOR_PARAMETERS_2))
                EXPECT_FLOAT_EQ(floats_of(p.payload)[7], original[7]) << "only the restore";
        }
        EXPECT_TRUE(console_has("Sending mode 0"));
        expect_original_damping_and_friction();
        expect_still_in_standby();
        // Compared as a string, since == on two char pointers would compare addresses.
        if (std::string(c.name) == "a change of device")
            modal->set_device_id(DEVICE);
        panel->set_shown(false);
        EXPECT_FALSE(manager->pause_autoconfig());
        EXPECT_TRUE(sending_switch::enabled());
    }
}

// Here nothing calls the modal: the run must notice the hold by itself. Unlike an ordinary stop,
// it must not send CURRENT [0] or STANDBY, because STANDBY would replace the DISABLED mode that
// the emergency stop set.
TEST_F(ParameterIdPanelTest, TheEmergencyStopEndsARunAndNothingAfterItMovesTheMotor)
{
    show_ready();
    modal->run_btn();
    ASSERT_TRUE(run_until([&] { return board->velocity > 100; }, 20s));
    // Kept in a local so that the hold lasts through all the checks below.
    HoldSwitch::Hold stop = sending_switch::hold(sending_switch::EMERGENCY_STOP_HOLDER);
    connection->send(255, int(PacketID::MODE), PacketValue::ints({int(Mode::DISABLED)}), false, false, true);
    const size_t held_at = device.received.size();
    ASSERT_TRUE(run_until([&] { return !modal->running(); }, 5s));
    EXPECT_TRUE(console_has("Emergency stop: identification stopped"));
    ASSERT_TRUE(run_until([&] { return !modal->worker_alive() && !modal->busy(); }, 5s));
    run_for(200ms);
    EXPECT_EQ(board->mode(), Mode::DISABLED);
    // What the run changed is put back even so: it moves nothing.
    expect_original_damping_and_friction();
    for (size_t i = held_at; i < device.received.size(); ++i) {
        const auto &p = device.received[i];
        EXPECT_NE(p.packet_id, int(PacketID::CURRENT)) << i;
        // CURRENT is refused whatever its value, but a MODE frame may appear if it says DISABLED,
        // as the stop's own frame can arrive after held_at was taken.
        if (p.packet_id == int(PacketID::MODE))
            EXPECT_EQ(quint8(p.payload[0]), quint8(Mode::DISABLED)) << i;
    }
    panel->set_shown(false);
}

// A successful first run leaves a result, parameters and console lines behind. The second run gets
// no parameters, so anything it seems to know could only come from the first.
TEST_F(ParameterIdPanelTest, EachRunStartsCleanAndBadSettingsAreRefused)
{
    show_ready();
    modal->run_btn();
    ASSERT_TRUE(run_until([&] { return !modal->running(); }, 60s));
    ASSERT_TRUE(modal->result());
    ASSERT_TRUE(run_until([&] { return !modal->busy(); }, 5s));
    ASSERT_FALSE(modal->original_motor_parameters().empty());
    // The next run gets no parameters: the last run's are not used.
    device.silent.insert({DEVICE, int(PacketID::MOTOR_PARAMETERS_2)});
    const int backups = board->backup_parameter_writes;
    // Otherwise a line from the first run could satisfy the console check below.
    modal->console().clear();
    modal->run_btn();
    // The old result has to vanish with the press itself, before the worker has had time to fail.
    EXPECT_FALSE(modal->result());
    ASSERT_TRUE(run_until([&] { return !modal->running(); }, 20s));
    EXPECT_TRUE(console_has("ERROR: parameters not received. Stopping thread."));
    EXPECT_EQ(board->backup_parameter_writes, backups);
    EXPECT_TRUE(modal->original_motor_parameters().empty());

    struct Case {
        const char *name, *text;
    };
    // "nan" and "inf" can parse as numbers, so they need a check of their own. 12.5 is not a whole
    // mA, 3000 is in range but above current_max of 2000, and "transient" is not a known setting
    // name.
    for (const Case &c : {Case{"current_min", "nan"}, Case{"current_min", "inf"}, Case{"current_inc", "0"},
                          Case{"current_max", "12.5"}, Case{"current_min", "3000"}, Case{"min_velocity", "-3"},
                          Case{"min_velocity", "fast"}, Case{"transient", "1"}})
        EXPECT_FALSE(modal->set_setting_text(c.name, c.text)) << c.name << " " << c.text;
    // A refused text leaves the value as it was; 100 for the increment comes from SetUp().
    EXPECT_EQ(modal->current_min(), 100);
    EXPECT_EQ(modal->current_inc(), 100);
    EXPECT_EQ(modal->current_max(), 2000);
}

TEST_F(ParameterIdPanelTest, ThePlotAfterARunIsDrawnWithoutWarnings)
{
    show_ready();
    modal->run_btn();
    ASSERT_TRUE(run_until([&] { return !modal->running(); }, 60s));
    // The plot is drawn a short delay after the run ends, so running() alone would be too early
    // for the picture.
    ASSERT_TRUE(run_until([&] { return modal->plot_drawn() && !modal->busy(); }, 5s));
    draw_factory_panel_picture(panel.get(), MotorParamIdPanel::LAYOUT, QStringLiteral("parameter_id_plot.png"));
}

} // namespace
