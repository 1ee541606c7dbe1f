// The jaw modules of the three lines on real arms whose boards are a memory-board bus on 127.0.0.1,
// reached through the real connection server child. The first line's jaw is scripted: it moves to
// a position demand and, on an auto-limit demand, to its end and into STANDBY (or, as a case asks,
// never does). The calibration waits on a virtual clock, so its 15 s time-outs pass at once.
#include "HC_Core/enums/modes.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "setup_module_fixture.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"
#include "hudpanels/modules/product_setup_modules/jaw_selection.h"
#include "hudpanels/modules/product_setup_modules/jaw_zeroing.h"
#include "hudpanels/modules/product_setup_modules/morvic_jaw_selection.h"
#include "hudpanels/modules/product_setup_modules/velto_jaw_selection.h"
#include "hudpanels/station_services.h"
#include "manager/morvic_jaw_manager.h"
#include "products/devices/base_devices.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// Packet ids as plain ints, the form in which the bus keys its memory, its silent and refused sets
// and its received packets.
const int MODE = int(PacketID::MODE);
const int SAVE = int(PacketID::SAVE);
const int POSITION = int(PacketID::POSITION);
const int POSITION_LIMIT = int(PacketID::POSITION_LIMIT);
const int POSITION_LIMIT_FACTORY = int(PacketID::POSITION_LIMIT_FACTORY);
const int POSITION_PARAMETERS = int(PacketID::POSITION_PARAMETERS);
const int AUTO_LIMIT_CURRENT_DEMAND = int(PacketID::AUTO_LIMIT_CURRENT_DEMAND);
const int AUTO_LIMIT_DEMAND = int(PacketID::AUTO_LIMIT_DEMAND);
const int LINK_ATTACHMENT_0 = int(PacketID::LINK_ATTACHMENT_0);
const int LINEAR_PARAMETERS = int(PacketID::LINEAR_PARAMETERS);
const int MECHANICAL_VERSION = int(PacketID::MECHANICAL_VERSION);
const int SOFTWARE_VERSION = int(PacketID::SOFTWARE_VERSION);
// Modes as single bytes, to compare with modes_sent() and with the first byte of a kept MODE
// payload.
const quint8 FACTORY = quint8(to_int(Mode::FACTORY));
const quint8 STANDBY = quint8(to_int(Mode::STANDBY));

// A clock whose sleeps move its time on at once, then give the event loop (and the bus) a moment.
QCoro::Task<bool> virtual_sleep(std::shared_ptr<DeviceClock::TimePoint> now, hc::CancellationToken token,
                                DeviceClock::Seconds duration)
{
    *now += std::chrono::duration_cast<DeviceClock::Clock::duration>(duration);
    // The virtual time has moved before this real wait starts, so a token cancelled during it does
    // not take the time back. The token's answer goes on to the caller.
    const bool slept = co_await token.sleep(3ms);
    co_return slept;
}

// Time starts at one hour and seconds() takes that hour off again, so a fresh clock reads 0 and
// one whose sleeps add up to 15 s reads 15.
struct VirtualClock {
    std::shared_ptr<DeviceClock::TimePoint> now = std::make_shared<DeviceClock::TimePoint>(std::chrono::hours(1));
    DeviceClock clock() const
    {
        // The lambdas hold the shared time point and not this object, so a DeviceClock copied into
        // a module stays valid after the VirtualClock is gone.
        const auto t = now;
        return DeviceClock{[t] { return *t; },
                           [t](hc::CancellationToken token, DeviceClock::Seconds d) { return virtual_sleep(t, token, d); }};
    }
    double seconds() const { return std::chrono::duration<double>(now->time_since_epoch() - std::chrono::hours(1)).count(); }
};

// How the scripted first-line jaw behaves.
struct JawScript {
    // False makes the bus silent on the position limits, which ends a calibration at step 0.
    bool limits_answer = true;
    bool moves = true;  // to a position demand
    bool closes = true; // an auto-limit close ends in STANDBY
    bool opens = true;  // an auto-limit open ends in STANDBY
};

// Scripts a jaw on the bus and keeps what the calibration cases share. There is one frame handler
// and one jaw_position, so one jaw is scripted at a time: a second script_jaw() replaces the
// first.
class JawModulesTest : public SetupModuleBusTest {
protected:
    static constexpr float JAW_MAX = 40.0f;
    static constexpr float JAW_MIN = 2.0f;
    // Halfway between the limits, (40 + 2) / 2, where a calibration sends the jaw first.
    static constexpr float MIDPOINT = 21.0f;

    void SetUp() override
    {
        SetupModuleBusTest::SetUp();
        // A fatal failure or a skip in the base returns only from the base's SetUp(), so it has to
        // be tested here before anything else is installed.
        if (HasFatalFailure() || IsSkipped())
            return;
        MorvicJawManager::install();
        // These periods are static and outlive the test, which is why TearDown() sets them back to
        // 300 ms.
        HUDEmergencyStop::STOP_PERIOD = 50ms;
        HUDEmergencyStop::STANDBY_PERIOD = 50ms;
    }
    void TearDown() override
    {
        // The stop, the modules and the master arms work on arms that the base fixture keeps, so
        // they go before its TearDown().
        estop.reset();
        modules.clear();
        for (auto &m : masters)
            m->remove_self();
        masters.clear();
        MorvicJawManager::uninstall();
        HUDEmergencyStop::STOP_PERIOD = 300ms;
        HUDEmergencyStop::STANDBY_PERIOD = 300ms;
        SetupModuleBusTest::TearDown();
    }
    QByteArray kept(int device_id, int packet) const { return bus.kept(device_id, packet); }
    std::vector<quint8> modes_sent(int device_id) const { return bus.modes_sent(device_id); }
    // The payloads of one packet id sent to one device, in the order of bus.received: front() is
    // the first demand and back() the latest. Clear bus.received to count from a new start.
    std::vector<std::vector<float>> demands(int device_id, int packet_id) const
    {
        std::vector<std::vector<float>> out;
        for (const auto &p : bus.received)
            if (p.device_id == device_id && p.packet_id == packet_id)
                out.push_back(floats_in(p.payload));
        return out;
    }
    // The first-line jaw at `id`: limits 40 / 2, closed at 2, in STANDBY, saved 3 times.
    void script_jaw(int id, JawScript script)
    {
        // With no answer the packet is put in the silent set, and it stays there until a test
        // clears bus.silent.
        if (script.limits_answer)
            bus.memory[{id, POSITION_LIMIT}] = encoded(POSITION_LIMIT, PacketValue::floats({JAW_MAX, JAW_MIN}));
        else
            bus.silent.insert({id, POSITION_LIMIT});
        bus.memory[{id, POSITION}] = encoded(POSITION, PacketValue::floats({JAW_MIN}));
        bus.memory[{id, MODE}] = encoded(MODE, PacketValue::ints({STANDBY}));
        // The tests look at element 3. It starts at 0.5, so both values a calibration may write
        // there, 0.4 and 0, can be told from an untouched one.
        bus.memory[{id, POSITION_PARAMETERS}] = encoded(POSITION_PARAMETERS, PacketValue::floats({1, 0, 0.5f, 0.5f, 0.1f}));
        // The count is set both in the memory and in bus.saves, which the tests compare: 3 after a
        // time-out, 4 after a complete calibration.
        bus.memory[{id, SAVE}] = UdpDevice::int_payload(3);
        bus.saves[id] = 3;
        jaw_position = JAW_MIN;
        // Captures id and script by value, because frames arrive long after this function has
        // returned.
        bus.on_frame = [this, id, script](const zvl_protocol::ParsedPacket &p) {
            if (p.device_id != id)
                return;
            if (p.packet_id == POSITION) {
                // The bus keeps every write: a jaw that does not move reports where it was.
                if (script.moves)
                    jaw_position = floats_in(p.payload).front();
                // With moves false, a demand for 21 still leaves 2 here, so the calibration never
                // sees the jaw reach the middle and times out at step 1.
                bus.memory[{id, POSITION}] = encoded(POSITION, PacketValue::floats({jaw_position}));
            } else if (p.packet_id == AUTO_LIMIT_CURRENT_DEMAND) {
                // Called before the jaw reacts, so the hook sees the calibration while it is still
                // waiting for this step.
                if (on_auto_limit)
                    on_auto_limit();
                // The sign of the current gives the direction: -250 takes the jaw to 2, 250 takes
                // it to 40.
                const bool closing = floats_in(p.payload).front() < 0;
                // When the script says no, neither position nor mode changes, and the caller waits
                // for a STANDBY that this jaw does not report.
                if (closing ? script.closes : script.opens) {
                    jaw_position = closing ? JAW_MIN : JAW_MAX;
                    bus.memory[{id, POSITION}] = encoded(POSITION, PacketValue::floats({jaw_position}));
                    bus.memory[{id, MODE}] = encoded(MODE, PacketValue::ints({STANDBY}));
                }
            }
        };
    }
    MasterArm &master_for(ProductArm &arm)
    {
        // Held by unique_ptr, so the returned reference stays good when the vector grows.
        masters.push_back(std::make_unique<MasterArm>());
        masters.back()->set_product(&arm);
        return *masters.back();
    }
    // Where the scripted jaw stands. It is kept between frames so that a refused move can report
    // the old place.
    float jaw_position = 0;
    // Optional hook, run for each auto-limit current demand to the scripted jaw. A test whose
    // captured locals end before the fixture does must clear it.
    std::function<void()> on_auto_limit;
    std::vector<std::unique_ptr<MasterArm>> masters;
    std::unique_ptr<HUDEmergencyStop> estop;
};

// ---- the module table ----

TEST_F(JawModulesTest, EachLinesJawModuleShowsForItsArms)
{
    const struct {
        const char *class_name;
        const char *module;
    } cases[] = {
        {"ProductVelto5", "VeltoJawSelectionModule"},     {"ProductVeltoGrabber", "VeltoJawSelectionModule"},
        {"ProductMorvic7", "MorvicJawSelectionModule"},   {"ProductMorvic2RotatingGrabber", "MorvicJawSelectionModule"},
        {"ProductZezuzovI3", "JawSelectionModule"},       {"ProductZezuzovIRotatingGrabber", "JawSelectionModule"},
    };
    // Lists the jaw modules of all three lines, so an arm that shows another line's module beside
    // its own fails the comparison as well.
    const QStringList jaw_modules{"VeltoJawSelectionModule", "MorvicJawSelectionModule", "JawSelectionModule"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.class_name);
        ProductArm &arm = make(c.class_name);
        ExpandedBoxLayout box(&arm);
        QStringList shown;
        for (ProductPanel *m : box.modules()) {
            const QString name = qobject_cast<ProductSetupModule *>(m)->module_name();
            if (jaw_modules.contains(name))
                shown << name;
        }
        EXPECT_EQ(shown, QStringList{QString::fromLatin1(c.module)});
        EXPECT_EQ(box.module(QString::fromLatin1(c.module))->product(), &arm);
    }
}

// ---- first line: calibration ----

TEST_F(JawModulesTest, ACalibrationFindsBothEndsSavesAndEndsInStandbyWithTheMasterArmReleased)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    const int jaw = arm.device_list().front()->device_id();
    script_jaw(jaw, {});
    MasterArm &master = master_for(arm);
    auto &m = module_for<VeltoJawSelectionModule>(&arm);
    VirtualClock clock;
    // Has to be in place before calibrate() starts, or the step time-outs would run in real time.
    m.clock = clock.clock();
    QStringList statuses;
    // The signal also fires for changes other than the text, so a text is added only when it
    // differs from the last one in the list.
    QObject::connect(&m, &VeltoJawSelectionModule::values_changed, [&] {
        if (statuses.isEmpty() || statuses.back() != m.calibration_status_text())
            statuses << m.calibration_status_text();
    });
    bool master_stopped_meanwhile = false;
    bool controls_held_meanwhile = false;
    // Takes its samples in mid-calibration, when a demand reaches the jaw. The |= keeps a true
    // from any one demand, as later demands run the hook again.
    on_auto_limit = [&] {
        master_stopped_meanwhile |= master.stopped();
        controls_held_meanwhile |= arm.control_holds().held();
    };

    const auto status = run_task(m.calibrate());
    EXPECT_EQ(status.value.value_or(QString()), VeltoJawSelectionModule::COMPLETE);
    // Drops empty texts, so that only the steps are compared.
    statuses.removeAll(QString());
    EXPECT_EQ(statuses, (QStringList{"Calibrating (0)", "Calibrating (1)", "Calibrating (2)", "Calibrating (3)",
                                     "Saving (4)", "Complete"}));
    // To the middle, closed, then opened on the auto-limit current.
    ASSERT_FALSE(demands(jaw, POSITION).empty());
    EXPECT_EQ(demands(jaw, POSITION).front(), std::vector<float>{MIDPOINT});
    // The close can be demanded more than once, so only a minimum count, the first demand and the
    // last one are fixed: -250 closes and 250 opens.
    const auto limits = demands(jaw, AUTO_LIMIT_CURRENT_DEMAND);
    ASSERT_GE(limits.size(), 2u);
    EXPECT_EQ(limits.front(), std::vector<float>{-250.0f});
    EXPECT_EQ(limits.back(), std::vector<float>{250.0f});
    // The beta of a jaw that is not the parallel jaw.
    EXPECT_FLOAT_EQ(floats_in(kept(jaw, POSITION_PARAMETERS)).at(3), 0.4f);
    // Starts at 3, so 4 means exactly one save.
    EXPECT_EQ(bus.saves[jaw], 4) << "what the jaw learnt was not saved";
    ASSERT_FALSE(modes_sent(jaw).empty());
    EXPECT_EQ(modes_sent(jaw).back(), STANDBY);
    EXPECT_TRUE(master_stopped_meanwhile) << "the master arm could drive the jaw during the calibration";
    EXPECT_TRUE(controls_held_meanwhile);
    EXPECT_FALSE(master.stopped());
    EXPECT_FALSE(arm.control_holds().held());
    EXPECT_FALSE(m.calibrating());
}

TEST_F(JawModulesTest, EveryCalibrationTimeOutEndsInStandbyWithTheMasterArmReleased)
{
    // Each case switches off one answer, and the number in its status is the step that waits for
    // that answer: 0 the limits, 1 the move to the middle, 2 the close, 3 the open. Script members
    // not named keep their default of true. Only steps 1 to 3 are held to the full step time-out;
    // for step 0 no least time is asked.
    const struct {
        const char *status;
        JawScript script;
        double at_least_s;
    } cases[] = {
        {"Timeout (0)", {.limits_answer = false}, 0.0},
        {"Timeout (1)", {.moves = false}, VeltoJawSelectionModule::STEP_TIMEOUT_S},
        {"Timeout (2)", {.closes = false}, VeltoJawSelectionModule::STEP_TIMEOUT_S},
        {"Timeout (3)", {.opens = false}, VeltoJawSelectionModule::STEP_TIMEOUT_S},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The cases share one bus. Old frames would be counted by modes_sent() and demands(), and
        // the limits silenced by the first case would stop the later ones at step 0.
        bus.received.clear();
        bus.memory.clear();
        bus.silent.clear();
        ProductArm &arm = arm_on_bus("ProductVelto5");
        const int jaw = arm.device_list().front()->device_id();
        script_jaw(jaw, c.script);
        MasterArm &master = master_for(arm);
        auto &m = module_for<VeltoJawSelectionModule>(&arm);
        VirtualClock clock;
        m.clock = clock.clock();

        const auto status = run_task(m.calibrate());
        EXPECT_EQ(status.value.value_or(QString()), QString::fromLatin1(c.status));
        EXPECT_EQ(m.calibration_status_text(), QString::fromLatin1(c.status));
        // Virtual seconds, counted from 0 in each case because the clock is made inside the loop.
        EXPECT_GE(clock.seconds(), c.at_least_s);
        ASSERT_FALSE(modes_sent(jaw).empty());
        EXPECT_EQ(modes_sent(jaw).back(), STANDBY) << "the jaw was left in the mode it was last put in";
        // Looks at the mode the bus holds, in addition to the last mode frame sent.
        EXPECT_TRUE(kept(jaw, MODE).startsWith(char(STANDBY)));
        EXPECT_FALSE(master.stopped());
        EXPECT_FALSE(arm.control_holds().held());
        EXPECT_FALSE(m.calibrating());
        EXPECT_EQ(bus.saves[jaw], 3) << "a calibration that timed out saved";
        if (std::string(c.status) == "Timeout (2)")
            // A jaw still near the middle is told to close again.
            EXPECT_GE(demands(jaw, AUTO_LIMIT_CURRENT_DEMAND).size(), 3u);
        // Taken apart from the outside in: the module, then the master arm, then the arm they work
        // on. The event loop runs for a moment before the next case makes a new arm.
        modules.clear();
        masters.back()->remove_self();
        masters.clear();
        products.back()->remove_self();
        run_for(50ms);
    }
}

TEST_F(JawModulesTest, AnEmergencyStopDuringACalibrationStillHoldsTheMasterArmAndTheArmAfterIt)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    const int jaw = arm.device_list().front()->device_id();
    // A jaw that never ends its close keeps the calibration waiting, so the stop surely falls
    // inside it.
    script_jaw(jaw, {.closes = false});
    MasterArm &master = master_for(arm);
    auto &m = module_for<VeltoJawSelectionModule>(&arm);
    VirtualClock clock;
    m.clock = clock.clock();
    estop = std::make_unique<HUDEmergencyStop>(station_services(), nullptr);
    // The close is demanded repeatedly, so the hook tests the stop first and enables it once only.
    on_auto_limit = [&] {
        if (!estop->estop_enabled())
            estop->enable_estop();
    };

    const auto status = run_task(m.calibrate());
    const QString ended = status.value.value_or(QString());
    // Any time-out will do, as the step at which a stopped calibration gives up is not what this
    // case is about.
    EXPECT_TRUE(ended.startsWith(QStringLiteral("Timeout"))) << ended.toStdString();
    EXPECT_FALSE(m.calibrating());
    // The calibration and the stop each hold the master arm and the controls. Ending the
    // calibration must give up its own hold only, so both still read as held here.
    EXPECT_TRUE(master.stopped()) << "the calibration's end let the master arm drive through the emergency stop";
    EXPECT_TRUE(arm.control_holds().held());
    // Two stop periods at the 50 ms set in SetUp(), so the hold is seen to last and not just to be
    // there at the end of the run.
    run_for(100ms);
    EXPECT_TRUE(master.stopped());

    // Released, the master arm waits for its operator as after any stop; then nothing holds it.
    estop->disable_estop();
    run_for(200ms);
    EXPECT_FALSE(arm.control_holds().held());
    master.resume();
    EXPECT_FALSE(master.stopped());
}

TEST_F(JawModulesTest, ANewProductOrACancelEndsTheCalibrationInStandbyAndReleasesTheMasterArm)
{
    for (const bool by_new_product : {true, false}) {
        SCOPED_TRACE(by_new_product ? "new product" : "cancel");
        bus.received.clear();
        ProductArm &arm = arm_on_bus("ProductVelto5");
        // A second arm on the same bus, for the module to be given while the first one is
        // calibrating.
        ProductArm &other = arm_on_bus("ProductVelto3");
        const int jaw = arm.device_list().front()->device_id();
        script_jaw(jaw, {.closes = false});
        MasterArm &master = master_for(arm);
        auto &m = module_for<VeltoJawSelectionModule>(&arm);
        VirtualClock clock;
        m.clock = clock.clock();
        bool ended_meanwhile = false;
        bool fired = false;
        on_auto_limit = [&] {
            // exchange() returns the old value, so only the first demand sets off the change and
            // repeated close demands pass by.
            if (std::exchange(fired, true))
                return;
            // Puts the change off to the event loop instead of making it inside the bus's frame
            // callback. With &m as context, the timer is dropped if the module is destroyed first.
            QTimer::singleShot(0, &m, [&] {
                if (by_new_product)
                    m.set_product(&other);
                else
                    m.cancel_calibration();
                // Read straight after the call, with no turn of the event loop between, so the
                // holds have to be released within set_product() or cancel_calibration() itself.
                ended_meanwhile = !m.calibrating() && !master.stopped() && !arm.control_holds().held();
            });
        };
        const auto status = run_task(m.calibrate());
        // The hook refers to locals of this pass, so it must not be left for a frame that comes
        // later.
        on_auto_limit = {};
        EXPECT_EQ(status.value.value_or(QString()), VeltoJawSelectionModule::CANCELLED);
        EXPECT_TRUE(ended_meanwhile) << "the run's holds outlived it";
        // STANDBY may reach the bus only after the calibration has returned CANCELLED, so it is
        // waited for and not read at once.
        ASSERT_TRUE(run_until([&] { return !modes_sent(jaw).empty() && modes_sent(jaw).back() == STANDBY; }, 5s))
            << "the jaw was not put back into STANDBY";
        EXPECT_TRUE(kept(jaw, MODE).startsWith(char(STANDBY)));
        modules.clear();
        masters.clear();
    }
}

TEST_F(JawModulesTest, ACalibrationIsRefusedWithoutAConnectedArmAndSendsNothing)
{
    ProductArm &unlinked = make("ProductVelto5"); // on COM3, which reaches no device
    auto &m = module_for<VeltoJawSelectionModule>(&unlinked);
    // The refusal is immediate: the text is compared without running the event loop.
    m.auto_calibrate();
    EXPECT_EQ(m.calibration_status_text(), VeltoJawSelectionModule::UNABLE);
    EXPECT_FALSE(m.calibrating());
    EXPECT_FALSE(unlinked.control_holds().held());
    auto &none = module_for<VeltoJawSelectionModule>(nullptr);
    none.auto_calibrate();
    EXPECT_EQ(none.calibration_status_text(), VeltoJawSelectionModule::UNABLE);
    // Gives a frame sent by mistake time to arrive; without the wait an empty list would prove
    // nothing.
    run_for(100ms);
    EXPECT_TRUE(bus.received.empty());
}

TEST_F(JawModulesTest, ChoosingAFirstLineJawSetsTheArmsEndEffectorAndTheParallelJawsBeta)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    const int jaw = arm.device_list().front()->device_id();
    script_jaw(jaw, {});
    auto &m = module_for<VeltoJawSelectionModule>(&arm);
    m.set_jaw_type(int(to_int(EndEffectors::VELTO_PARALLEL_JAW)));
    EXPECT_EQ(arm.end_effector(), EndEffectors::VELTO_PARALLEL_JAW);
    // saves counts savings of the user's devices. It is separate from bus.saves, which counts what
    // each jaw saves in itself.
    EXPECT_EQ(saves, 1);
    VirtualClock clock;
    m.clock = clock.clock();
    EXPECT_EQ(run_task(m.calibrate()).value.value_or(QString()), VeltoJawSelectionModule::COMPLETE);
    // Element 3 is 0 for the parallel jaw, where the other jaw's calibration leaves 0.4. It
    // started at 0.5, so 0 was written by this run.
    EXPECT_FLOAT_EQ(floats_in(kept(jaw, POSITION_PARAMETERS)).at(3), 0.0f);
}

// ---- second line ----

class MorvicJawTest : public JawModulesTest {
protected:
    // The jaw joint of a seven-function arm with these mechanics and software 1.0.4, limits
    // `limits` and factory limits 25 / 2.
    ProductArm &morvic_arm(std::optional<std::vector<int>> mechanics, std::pair<float, float> limits = {10.0f, 1.0f})
    {
        ProductArm &arm = arm_on_bus("ProductMorvic7");
        jaw = arm.joints_list().front()->device_id();
        // Without mechanics the packet is made silent and the waits below are skipped. The caller
        // has to clear bus.silent before making another arm.
        if (mechanics)
            bus.memory[{jaw, MECHANICAL_VERSION}] = encoded(MECHANICAL_VERSION, PacketValue::ints(*mechanics));
        else
            bus.silent.insert({jaw, MECHANICAL_VERSION});
        bus.memory[{jaw, SOFTWARE_VERSION}] = encoded(SOFTWARE_VERSION, PacketValue::ints({1, 0, 4}));
        bus.memory[{jaw, POSITION_LIMIT}] = encoded(POSITION_LIMIT, PacketValue::floats({limits.first, limits.second}));
        bus.memory[{jaw, POSITION_LIMIT_FACTORY}] = encoded(POSITION_LIMIT_FACTORY, PacketValue::floats({25.0f, 2.0f}));
        bus.memory[{jaw, MODE}] = encoded(MODE, PacketValue::ints({STANDBY}));
        bus.memory[{jaw, SAVE}] = UdpDevice::int_payload(5);
        bus.saves[jaw] = 5;
        // A jaw choice looks at the mechanics at once, so a test that went on before they were
        // read could get "Could not get mechanical type" in place of the result it expects.
        if (mechanics) {
            Joint *joint = arm.joints_list().front()->capability<Joint>();
            EXPECT_TRUE(run_until([&] { return joint->mechanical_version.has_value(); }, 10s)) << "mechanics never read";
            // The jaw manager writes a model number only to a jaw whose software it knows.
            Device *board = arm.joints_list().front();
            EXPECT_TRUE(run_until([&] { return board->software_version.has_value(); }, 10s)) << "software never read";
        }
        return arm;
    }
    // Set by morvic_arm(), and by each call anew; not meaningful before the first one.
    int jaw = 0;
};

TEST_F(MorvicJawTest, AJawChoiceAppliesAtOnceOrAsksFirstAsItsMechanicsNeed)
{
    // The cutter cases lie on both sides of a boundary: (0, 0, 10) and (0, 1, x) ask first, while
    // (0, 0, 9) is fitted without a dialog. An empty dialog means that nothing is asked, and no
    // fitted value means that the finger jaws stay.
    const struct {
        const char *name;
        const char *choice;
        std::optional<std::vector<int>> mechanics;
        bool connected;
        const char *dialog;
        std::optional<EndEffectors> fitted;
        const char *status;
    } cases[] = {
        {"cutter on (0, 1, 0)", "HM-1042 Cable Cutter Jaws", std::vector<int>{0, 1, 0}, true, "cutter", std::nullopt, ""},
        {"cutter on (0, 0, 10)", "HM-1042 Cable Cutter Jaws", std::vector<int>{0, 0, 10}, true, "cutter", std::nullopt, ""},
        {"cutter on (0, 1, 2)", "HM-1042 Cable Cutter Jaws", std::vector<int>{0, 1, 2}, true, "cutter", std::nullopt, ""},
        {"cutter on (0, 0, 9)", "HM-1042 Cable Cutter Jaws", std::vector<int>{0, 0, 9}, true, "", EndEffectors::MORVIC_CUTTER,
         "Jaw type set."},
        {"cutter, mechanics unread", "HM-1042 Cable Cutter Jaws", std::nullopt, true, "", std::nullopt,
         "Could not get mechanical type. Try again."},
        {"cutter, arm disconnected", "HM-1042 Cable Cutter Jaws", std::vector<int>{0, 1, 0}, false, "", std::nullopt,
         "Could not get product connection. Try again."},
        {"payload interface", "HM-1054 Payload Interface", std::vector<int>{0, 1, 2}, true, "payload", std::nullopt, ""},
        {"wide quad jaws", "HM-1025 Wide Quad Jaws", std::vector<int>{0, 1, 2}, true, "", EndEffectors::MORVIC_GRIPPER,
         "Jaw type set."},
        {"the jaw already fitted", "HM-1041 Finger Jaws", std::vector<int>{0, 1, 2}, true, "", std::nullopt, ""},
        {"no name", "", std::vector<int>{0, 1, 2}, true, "", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case with unread mechanics leaves that packet silent, which would spoil the cases
        // after it.
        bus.silent.clear();
        ProductArm &arm = morvic_arm(c.mechanics);
        // Done after morvic_arm(), whose waits need the arm to be reachable on the bus.
        if (!c.connected)
            arm.set_connection(com3);
        // A new arm of the line has the finger jaws.
        arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
        auto &m = module_for<MorvicJawSelectionModule>(&arm);
        // The count runs on through all cases, so each one compares the difference: 1 when a jaw
        // was fitted, otherwise 0.
        const int saved_before = saves;
        m.set_jaw_type(QString::fromLatin1(c.choice));
        EXPECT_EQ(m.dialog(), QString::fromLatin1(c.dialog));
        EXPECT_EQ(arm.end_effector(), c.fitted.value_or(EndEffectors::MORVIC_FINGERS));
        if (c.fitted) {
            // Set only once the jaw confirmed it: until then the module says it is being set.
            EXPECT_EQ(m.status_msg(), QStringLiteral("Setting jaw type"));
            EXPECT_EQ(saves, saved_before);
            EXPECT_TRUE(run_until([&] { return m.status_msg() == QString::fromLatin1(c.status); }, 10s))
                << m.status_msg().toStdString();
        } else {
            EXPECT_EQ(m.status_msg(), QString::fromLatin1(c.status));
        }
        EXPECT_EQ(saves - saved_before, c.fitted ? 1 : 0);
        modules.clear();
        products.back()->remove_self();
        run_for(50ms);
    }
}

TEST_F(MorvicJawTest, AConfirmedCutterIsWrittenToTheJawAndACancelledOneChangesNothing)
{
    ProductArm &arm = morvic_arm(std::vector<int>{0, 1, 2});
    arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
    auto &m = module_for<MorvicJawSelectionModule>(&arm);
    EXPECT_EQ(m.jaw_name(), QStringLiteral("HM-1041 Finger Jaws"));

    m.set_jaw_type(QStringLiteral("HM-1042 Cable Cutter Jaws"));
    ASSERT_EQ(m.dialog(), MorvicJawSelectionModule::CUTTER_DIALOG);
    m.cancel_dialog();
    EXPECT_EQ(m.dialog(), QString());
    EXPECT_EQ(m.status_msg(), QStringLiteral("Cutter jaw type not set."));
    EXPECT_EQ(arm.end_effector(), EndEffectors::MORVIC_FINGERS);
    // A cancelled choice must send nothing, so a write gets 200 ms to show up before its absence
    // is tested.
    run_for(200ms);
    EXPECT_TRUE(kept(jaw, LINK_ATTACHMENT_0).isEmpty()) << "a cancelled choice reached the jaw";

    m.set_jaw_type(QStringLiteral("HM-1042 Cable Cutter Jaws"));
    m.accept_dialog();
    // The end effector changes as soon as the dialog is accepted, while the writes to the jaw are
    // waited for below.
    EXPECT_EQ(arm.end_effector(), EndEffectors::MORVIC_CUTTER);
    EXPECT_EQ(m.jaw_name(), QStringLiteral("HM-1042 Cable Cutter Jaws"));
    // The jaw manager writes the cutter's latest default limits and its model number, then saves.
    ASSERT_TRUE(run_until([&] { return bus.saves[jaw] > 5; }, 10s)) << "the jaw was not saved";
    // The arm started with 10 / 1, so 30 / 1 can only have come from the cutter's defaults.
    EXPECT_EQ(floats_in(kept(jaw, POSITION_LIMIT)), (std::vector<float>{30.0f, 1.0f}));
    ASSERT_FALSE(kept(jaw, LINK_ATTACHMENT_0).isEmpty());
    EXPECT_EQ(floats_in(kept(jaw, LINK_ATTACHMENT_0)).front(), 1042.0f);
    ASSERT_TRUE(run_until([&] { return m.limit_msg() == QStringLiteral("Using default jaw limits."); }, 10s))
        << m.limit_msg().toStdString();
    // Nothing to reset: the limits just written are the defaults.
    EXPECT_TRUE(m.reset_limits_disabled());
    EXPECT_TRUE(run_until([&] { return !arm.control_holds().held(); }, 10s)) << "the jaw manager kept the controls";
}

TEST_F(MorvicJawTest, AJawChoiceTheJawRefusesNamesTheStepAndASecondChoiceEndsTheFirst)
{
    ProductArm &arm = morvic_arm(std::vector<int>{0, 1, 2});
    arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
    auto &m = module_for<MorvicJawSelectionModule>(&arm);

    bus.refused.insert(LINK_ATTACHMENT_0);
    // Two counters for two places: saves for the user's devices and bus.saves for the jaw's own
    // flash. A refused model number may move neither.
    const int saved_before = saves;
    const int flashed_before = bus.saves[jaw];
    m.set_jaw_type(QStringLiteral("HM-1025 Wide Quad Jaws"));
    // Waits for the interim text to go away, not for the expected one, so a wrong outcome is
    // reported by the comparison that follows.
    ASSERT_TRUE(run_until([&] { return m.status_msg() != QStringLiteral("Setting jaw type"); }, 10s));
    EXPECT_EQ(m.status_msg(), QStringLiteral("Jaw type not set: writing the jaw's model number failed."));
    EXPECT_EQ(saves, saved_before) << "a refused jaw type was saved with the devices";
    EXPECT_EQ(bus.saves[jaw], flashed_before) << "the jaw was flash-saved after a refused write";
    // The second half needs the model number to be accepted again.
    bus.refused.clear();

    // Two choices in a row: only the second reaches the jaw, and it alone is reported.
    m.set_jaw_type(QStringLiteral("HM-1034 Parallel Jaws"));
    // Made with no turn of the event loop after the first choice, so that one is still pending
    // when it is replaced.
    m.set_jaw_type(QStringLiteral("HM-1043 Wide Curved Jaws"));
    ASSERT_TRUE(run_until([&] { return m.status_msg() == QStringLiteral("Jaw type set."); }, 10s))
        << m.status_msg().toStdString();
    // Leaves time for late writes of the first choice, which would otherwise come after the checks
    // and go unseen.
    run_for(300ms);
    EXPECT_EQ(floats_in(kept(jaw, LINK_ATTACHMENT_0)).front(), 1043.0f);
    // Exactly one more save: two would mean that the first choice had gone through as well.
    EXPECT_EQ(bus.saves[jaw], flashed_before + 1);
    EXPECT_EQ(arm.end_effector(), EndEffectors::MORVIC_HM1043);
    EXPECT_TRUE(run_until([&] { return !arm.control_holds().held(); }, 10s)) << "a cancelled choice kept the controls";
}

TEST_F(MorvicJawTest, ThePayloadInterfaceDisablesZeroingAndUsesItsOwnLimits)
{
    // 12 / 3 differs from the finger jaws' defaults of 10 / 1 and from the factory limits of 25 /
    // 2, so at the end it is clear that nothing replaced it.
    ProductArm &arm = morvic_arm(std::vector<int>{0, 1, 2}, {12.0f, 3.0f});
    arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
    auto &m = module_for<MorvicJawSelectionModule>(&arm);
    m.set_jaw_type(QStringLiteral("HM-1054 Payload Interface"));
    m.cancel_dialog();
    EXPECT_EQ(m.status_msg(), QStringLiteral("Payload interface not set."));
    EXPECT_EQ(arm.end_effector(), EndEffectors::MORVIC_FINGERS);
    EXPECT_FALSE(m.zero_jaws_disabled());

    m.set_jaw_type(QStringLiteral("HM-1054 Payload Interface"));
    m.accept_dialog();
    EXPECT_EQ(arm.end_effector(), EndEffectors::MORVIC_HM1054);
    EXPECT_TRUE(m.zero_jaws_disabled());
    ASSERT_TRUE(run_until([&] { return m.limit_msg() == QStringLiteral("Using custom payload limits."); }, 10s))
        << m.limit_msg().toStdString();
    // Called directly, past the disabled button, to show that the method itself refuses.
    m.zero_jaws();
    run_for(200ms);
    EXPECT_TRUE(demands(jaw, AUTO_LIMIT_CURRENT_DEMAND).empty()) << "a payload interface was zeroed";
    // Its own limits stay; the model number is written.
    ASSERT_TRUE(run_until([&] { return !kept(jaw, LINK_ATTACHMENT_0).isEmpty(); }, 10s));
    EXPECT_EQ(floats_in(kept(jaw, LINK_ATTACHMENT_0)).front(), 1054.0f);
    EXPECT_EQ(floats_in(kept(jaw, POSITION_LIMIT)), (std::vector<float>{12.0f, 3.0f}));
}

TEST_F(MorvicJawTest, TheLimitCheckComparesWithTheJawsDefaultsAndResetWritesThem)
{
    // Differences of 0.00005 on the first limit and 0.000005 on the second still count as the
    // defaults, and 0.001 does not. When the limits cannot be read, the reset is disabled too, as
    // there is nothing to compare.
    const struct {
        const char *name;
        std::pair<float, float> limits;
        bool silent;
        const char *msg;
        bool reset_disabled;
    } cases[] = {
        {"defaults", {10.0f, 1.0f}, false, "Using default jaw limits.", true},
        {"within the tolerance", {10.00005f, 1.000005f}, false, "Using default jaw limits.", true},
        {"outside the tolerance", {10.001f, 1.0f}, false, "Using custom jaw limits.", false},
        {"limits unread", {10.0f, 1.0f}, true, "Could not read limits.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bus.silent.clear();
        ProductArm &arm = morvic_arm(std::vector<int>{0, 1, 2}, c.limits);
        // Silenced before the module is made, so its limit check gets no answer.
        if (c.silent)
            bus.silent.insert({jaw, POSITION_LIMIT});
        arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
        auto &m = module_for<MorvicJawSelectionModule>(&arm);
        run_task(m.check_limits());
        EXPECT_EQ(m.limit_msg(), QString::fromLatin1(c.msg));
        EXPECT_EQ(m.reset_limits_disabled(), c.reset_disabled);
        modules.clear();
        products.back()->remove_self();
        run_for(50ms);
    }

    // The last case left the limits silent; the reset below has to read them.
    bus.silent.clear();
    // Both limits are off the defaults, 14 / 2 against 10 / 1, so the reset must write the pair
    // and not just one of them.
    ProductArm &arm = morvic_arm(std::vector<int>{0, 1, 2}, {14.0f, 2.0f});
    arm.set_end_effector(EndEffectors::MORVIC_FINGERS);
    auto &m = module_for<MorvicJawSelectionModule>(&arm);
    run_task(m.check_limits());
    ASSERT_FALSE(m.reset_limits_disabled());
    m.reset_default_limits();
    ASSERT_TRUE(run_until([&] { return m.limit_msg() == QStringLiteral("Using default jaw limits."); }, 10s))
        << m.limit_msg().toStdString();
    EXPECT_EQ(floats_in(kept(jaw, POSITION_LIMIT)), (std::vector<float>{10.0f, 1.0f}));
}

// ---- zeroing, both lines ----

TEST_F(JawModulesTest, ZeroingClosesTheJawWithTheChosenCurrentAndNeverOpensIt)
{
    // The currents are negative because a negative demand closes the jaw. A text outside the table
    // falls back to -800, so it closes as well.
    EXPECT_EQ(jaw_zeroing::current_for(QStringLiteral("800mA")), -800);
    EXPECT_EQ(jaw_zeroing::current_for(QStringLiteral("1000mA")), -1000);
    EXPECT_EQ(jaw_zeroing::current_for(QStringLiteral("1200mA")), -1200);
    EXPECT_EQ(jaw_zeroing::current_for(QStringLiteral("5A")), -800) << "a setting outside the table opened the jaw";

    ProductArm &morvic = arm_on_bus("ProductMorvic7");
    ProductArm &third = arm_on_bus("ProductZezuzovI3");
    const int morvic_jaw = morvic.joints_list().front()->device_id();
    const int third_jaw = third.joints_list().front()->device_id();
    auto &m = module_for<MorvicJawSelectionModule>(&morvic);
    auto &x = module_for<JawSelectionModule>(&third);
    // The order matters for the end of the test: 1000mA comes last and is the setting that must
    // survive the "5A" below.
    for (const char *setting : {"800mA", "1200mA", "1000mA"}) {
        SCOPED_TRACE(setting);
        // Without this the waits below would be met by the demands of the setting before.
        bus.received.clear();
        m.set_jaw_current_setting(QString::fromLatin1(setting));
        x.set_jaw_current_setting(QString::fromLatin1(setting));
        m.zero_jaws();
        x.zero_jaws();
        const float current = float(jaw_zeroing::current_for(QString::fromLatin1(setting)));
        ASSERT_TRUE(run_until([&] { return !demands(third_jaw, AUTO_LIMIT_DEMAND).empty(); }, 5s));
        ASSERT_TRUE(run_until([&] { return !demands(morvic_jaw, AUTO_LIMIT_CURRENT_DEMAND).empty(); }, 5s));
        // The two lines use different packets: here the current stands alone, while the third
        // line's demand carries a second value of 75.
        EXPECT_EQ(demands(morvic_jaw, AUTO_LIMIT_CURRENT_DEMAND).back(), std::vector<float>{current});
        EXPECT_EQ(demands(third_jaw, AUTO_LIMIT_DEMAND).back(), (std::vector<float>{current, 75.0f}));
    }
    // A setting outside the table is not taken.
    m.set_jaw_current_setting(QStringLiteral("5A"));
    // The setter ignores a text outside the table and keeps the old setting, unlike current_for(),
    // which answers it with -800.
    EXPECT_EQ(m.jaw_current_setting(), QStringLiteral("1000mA"));
}

TEST_F(JawModulesTest, TheZeroingSettingIsKeptPerLineAndAFileThatDoesNotFitLeavesTheDefault)
{
    // There are two fallbacks: an object without the key gives 800mA, while a missing file, text
    // that is not JSON, a list or a value that does not fit gives 1000mA. A change that merges
    // them breaks one of these cases.
    const struct {
        const char *name;
        const char *content; // null: no file
        const char *setting;
    } cases[] = {
        {"no file", nullptr, "1000mA"},
        {"a setting", "{\"jaw_current_setting\": \"1200mA\"}", "1200mA"},
        {"no key", "{}", "800mA"},
        {"a value outside the table", "{\"jaw_current_setting\": \"5A\"}", "1000mA"},
        {"a number", "{\"jaw_current_setting\": 800}", "1000mA"},
        {"a list", "[\"800mA\"]", "1000mA"},
        {"not JSON", "jaw_current_setting: 800mA", "1000mA"},
    };
    const auto folder = loadsave::get_settings_directory();
    ASSERT_TRUE(folder);
    for (const char *file : {MorvicJawSelectionModule::SETTINGS_FILE, JawSelectionModule::SETTINGS_FILE}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(file) + ": " + c.name);
            // Removed for each case, so "no file" does not find what an earlier run wrote.
            std::filesystem::remove(*folder / file);
            if (c.content) {
                QFile f(QString::fromStdString((*folder / file).string()));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(c.content);
            }
            // Made only after the file is in place, since the setting is compared straight after
            // construction.
            std::unique_ptr<ProductSetupModule> made;
            if (std::string(file) == MorvicJawSelectionModule::SETTINGS_FILE)
                made = std::make_unique<MorvicJawSelectionModule>();
            else
                made = std::make_unique<JawSelectionModule>();
            // Read by property name, because the base class pointer has no getter for it.
            EXPECT_EQ(made->property("jaw_current_setting").toString(), QString::fromLatin1(c.setting));
        }
    }
    // A change is kept for the next module of the same line only.
    MorvicJawSelectionModule second_line;
    // The two lines are given different settings, so a file shared by both would show up in the
    // fresh modules made below.
    second_line.set_jaw_current_setting(QStringLiteral("1200mA"));
    JawSelectionModule third_line;
    third_line.set_jaw_current_setting(QStringLiteral("800mA"));
    EXPECT_EQ(MorvicJawSelectionModule().jaw_current_setting(), QStringLiteral("1200mA"));
    EXPECT_EQ(JawSelectionModule().jaw_current_setting(), QStringLiteral("800mA"));

    // A setting that cannot be written is used, and the module says it was not saved.
    home.block_settings_folder();
    second_line.set_jaw_current_setting(QStringLiteral("800mA"));
    third_line.set_jaw_current_setting(QStringLiteral("1200mA"));
    for (ProductSetupModule *m : {static_cast<ProductSetupModule *>(&second_line), static_cast<ProductSetupModule *>(&third_line)})
        EXPECT_EQ(m->status_msg(), jaw_zeroing::NOT_SAVED) << m->module_name().toStdString();
    EXPECT_EQ(second_line.jaw_current_setting(), QStringLiteral("800mA"));
    std::filesystem::remove(home.settings_folder());
}

// ---- third line ----

TEST_F(JawModulesTest, AThirdLineJawConfigurationIsWrittenSavedAndEndsInStandby)
{
    // The first attachment value is the number in the jaw's name, such as 5010 for "HX-5010
    // Finger". The limits are expected twice, as factory limits and as working limits.
    const struct {
        const char *choice;
        std::vector<float> attachment, linear, limits;
        EndEffectors type;
    } cases[] = {
        {"HX-5010 Finger", {5010, 0, 0, 0, 0, 0, 0}, {0, 1000, -1000, 0, 1.27f, 0}, {7.5f, 0.1f}, EndEffectors::HX_5010_005},
        {"HX-5020 Parallel", {5020, 0, 0, 0, 0, 0, 0}, {0, 1000, -1000, 0, 1.27f, 0}, {7.5f, 0.1f}, EndEffectors::HX_5020_005},
        {"HX-5030 Cutter", {5030, 0, 0, 0, 0, 0, 0}, {0, 1000, -1000, 0, 0.318f, 1.0f}, {10.0f, 0.1f},
         EndEffectors::HX_5030_005},
    };
    ProductArm &arm = arm_on_bus("ProductZezuzovI3");
    const int jaw = arm.joints_list().front()->device_id();
    bus.memory[{jaw, SAVE}] = UdpDevice::int_payload(1);
    bus.saves[jaw] = 1;
    auto &m = module_for<JawSelectionModule>(&arm);
    EXPECT_EQ(m.jaw_selector_text(), QStringLiteral("HX-5010 Finger"));
    // Counted up before each comparison, so the three cases expect 2, 3 and 4 saves.
    int saved = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        // Clears the frames of the case before, so front() below is the first mode of this write.
        bus.received.clear();
        const auto ok = run_task(m.write_configuration(QString::fromLatin1(c.choice)));
        // A task that gives no value counts as a failure here.
        ASSERT_TRUE(ok.value.value_or(false)) << m.status_msg().toStdString();
        EXPECT_EQ(m.status_msg(), QStringLiteral("Updating %1 configuration... success.").arg(QString::fromLatin1(c.choice)));
        EXPECT_EQ(floats_in(kept(jaw, LINK_ATTACHMENT_0)), c.attachment);
        EXPECT_EQ(floats_in(kept(jaw, LINEAR_PARAMETERS)), c.linear);
        EXPECT_EQ(floats_in(kept(jaw, POSITION_LIMIT_FACTORY)), c.limits);
        EXPECT_EQ(floats_in(kept(jaw, POSITION_LIMIT)), c.limits);
        EXPECT_EQ(bus.saves[jaw], ++saved);
        ASSERT_FALSE(modes_sent(jaw).empty());
        // The write enters factory mode first and leaves the jaw in STANDBY; what comes between is
        // not fixed.
        EXPECT_EQ(modes_sent(jaw).front(), FACTORY);
        EXPECT_EQ(modes_sent(jaw).back(), STANDBY);
        EXPECT_EQ(arm.end_effector(), c.type);
        EXPECT_EQ(m.jaw_selector_text(), QString::fromLatin1(c.choice));
        EXPECT_FALSE(arm.control_holds().held());
    }
}

TEST_F(JawModulesTest, AFailedThirdLineWriteSaysFailedKeepsTheEndEffectorAndEndsInStandby)
{
    // A refused id of 0 means that no packet is refused by that member; the last case fails at the
    // save instead.
    const struct {
        const char *name;
        int refused;         // a write the jaw never confirms
        bool save_unchanged; // the save counter never moves
    } cases[] = {
        {"linear parameters refused", LINEAR_PARAMETERS, false},
        {"working limits refused", POSITION_LIMIT, false},
        {"save not counted", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bus.received.clear();
        // All cases use the same bus, so values kept and refusals set by the case before are
        // removed first.
        bus.memory.clear();
        bus.refused.clear();
        if (c.refused)
            bus.refused.insert(c.refused);
        // With SAVE refused the counter stays at 1, so the configuration is written but never seen
        // to be saved.
        if (c.save_unchanged)
            bus.refused.insert(SAVE);
        ProductArm &arm = arm_on_bus("ProductZezuzovI3");
        // Set to a jaw other than the cutter chosen below, so a change made in spite of the
        // failure would be seen.
        arm.set_end_effector(EndEffectors::HX_5010_005);
        const int jaw = arm.joints_list().front()->device_id();
        bus.memory[{jaw, SAVE}] = UdpDevice::int_payload(1);
        bus.saves[jaw] = 1;
        auto &m = module_for<JawSelectionModule>(&arm);
        // Shortens the wait for answers that this case keeps from coming.
        m.timeout = 0.1;
        const auto ok = run_task(m.write_configuration(QStringLiteral("HX-5030 Cutter")));
        // The default is true, so a task that gives no value fails the check instead of passing
        // for a refused write.
        EXPECT_FALSE(ok.value.value_or(true));
        EXPECT_EQ(m.status_msg(), QStringLiteral("Updating HX-5030 Cutter configuration... failed."));
        EXPECT_EQ(arm.end_effector(), EndEffectors::HX_5010_005) << "a failed write changed the end effector";
        ASSERT_FALSE(modes_sent(jaw).empty());
        EXPECT_EQ(modes_sent(jaw).back(), STANDBY) << "the jaw was left in factory mode";
        EXPECT_TRUE(kept(jaw, MODE).startsWith(char(STANDBY)));
        EXPECT_EQ(bus.saves[jaw], 1);
        EXPECT_FALSE(arm.control_holds().held());
        EXPECT_FALSE(m.writing());
        modules.clear();
        products.back()->remove_self();
        run_for(50ms);
    }
}

// ---- pictures ----

TEST_F(JawModulesTest, EachJawModuleIsDrawn)
{
    // A calibration under way: the jaw does not reach the middle, so it stays at step 1.
    ProductArm &velto = arm_on_bus("ProductVelto5");
    velto.set_end_effector(EndEffectors::VELTO_QUAD_JAW);
    // The jaw stays at 2. No virtual clock is given to this module, so step 1 waits in real time
    // and is still showing when the picture is taken.
    script_jaw(velto.device_list().front()->device_id(), {.moves = false});
    auto &v = module_for<VeltoJawSelectionModule>(&velto);
    v.auto_calibrate();
    ASSERT_TRUE(run_until([&] { return v.calibration_status_text() == QStringLiteral("Calibrating (1)"); }, 10s))
        << v.calibration_status_text().toStdString();
    picture(v, QStringLiteral("jaw_module_velto_calibrating.png"));
    v.cancel_calibration();
    // True straight after the cancel, without running the event loop.
    EXPECT_FALSE(v.calibrating());

    ProductArm &morvic = arm_on_bus("ProductMorvic5");
    morvic.set_end_effector(EndEffectors::MORVIC_FINGERS_V10);
    const int jaw = morvic.joints_list().front()->device_id();
    // 14 instead of the default makes the limits custom, which is the state the first picture of
    // this module shows.
    bus.memory[{jaw, POSITION_LIMIT}] = encoded(POSITION_LIMIT, PacketValue::floats({14.0f, 1.0f}));
    bus.memory[{jaw, MECHANICAL_VERSION}] = encoded(MECHANICAL_VERSION, PacketValue::ints({0, 1, 2}));
    Joint *joint = morvic.joints_list().front()->capability<Joint>();
    // The cutter choice below opens its dialog only once the mechanics are known.
    ASSERT_TRUE(run_until([&] { return joint->mechanical_version.has_value(); }, 10s));
    auto &m = module_for<MorvicJawSelectionModule>(&morvic);
    run_task(m.check_limits());
    EXPECT_EQ(m.limit_msg(), QStringLiteral("Using custom jaw limits."));
    picture(m, QStringLiteral("jaw_module_morvic.png"));
    // The choice is handed to picture() as a callback, and the check after it makes sure that the
    // dialog was open.
    picture(m, QStringLiteral("jaw_module_morvic_payload_dialog.png"),
            [&] { m.set_jaw_type(QStringLiteral("HM-1054 Payload Interface")); });
    EXPECT_EQ(m.dialog(), MorvicJawSelectionModule::PAYLOAD_DIALOG);
    m.cancel_dialog();
    picture(m, QStringLiteral("jaw_module_morvic_cutter_dialog.png"),
            [&] { m.set_jaw_type(QStringLiteral("HM-1042 Cable Cutter Jaws")); });
    EXPECT_EQ(m.dialog(), MorvicJawSelectionModule::CUTTER_DIALOG);
    m.cancel_dialog();

    ProductArm &third = arm_on_bus("ProductZezuzovI5");
    auto &x = module_for<JawSelectionModule>(&third);
    x.timeout = 0.1;
    // Replaces the whole refused set, so the write fails at the linear parameters and the picture
    // shows the module after a failed write.
    bus.refused = {LINEAR_PARAMETERS};
    run_task(x.write_configuration(QStringLiteral("HX-5020 Parallel")));
    picture(x, QStringLiteral("jaw_module_third_line.png"));
}

} // namespace
