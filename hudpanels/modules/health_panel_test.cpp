// The health card on real product classes: which modules a product gets, their status words for
// silent boards, master arms and hardware flags, the ages of the flags, the selector's choice, and
// a product removed while shown.
#include "hudpanels/modules/health_panel.h"

#include "hudpanels/modules/health_panel_modules.h"
#include "hudpanels/panel_registry.h"
#include "health_products_fixture.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "qt_test_support.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "tracker_arm_fixture.h"
#include "link_test_support.h"
#include "HC_Core/enums/packets.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

using namespace zvstyle_v3::colors;

namespace {

// Each test starts with a new HealthPanel, made after the base fixture has been set up, and drives
// it by assigning to the observable fields of real devices. Statuses are read straight after such
// an assignment without turning the event loop, so the tests also hold the modules to recomputing
// inside the change callback.
class HealthPanelTest : public HealthProductsTest {
protected:
    void SetUp() override
    {
        HealthProductsTest::SetUp();
        panel = std::make_unique<HealthPanel>();
    }
    // Destroys the panel from the base fixture's hook. Left to the member's own destructor it
    // would live on until the fixture object is destroyed, which happens after TearDown.
    void before_products_go() override { panel.reset(); }
    template <typename M>
    M *module(const char *name)
    {
        // The cast gives null when the module in that slot is not an M, so the slot name and the
        // class have to be passed as a matching pair.
        return dynamic_cast<M *>(panel->module_layout()->module(QString::fromLatin1(name)));
    }
    QStringList module_titles()
    {
        // Collects the titles in the order the layout holds its active modules, which lets a
        // single list comparison check both the choice of modules and their order. The static_cast
        // relies on this panel's layout holding nothing but HealthModule objects.
        QStringList out;
        for (ProductPanel *p : panel->module_layout()->active())
            out << static_cast<HealthModule *>(p)->title();
        return out;
    }

    std::unique_ptr<HealthPanel> panel;
};

} // namespace

// Registration has to come before make_panel, which finds the card by its name string. The object
// is requested without a parent, so the test deletes it itself.
TEST_F(HealthPanelTest, TheToolsMenuAndTheNavigatorMakeTheCardByItsName)
{
    hudpanels_modules::register_health_panel();
    const MenuPanel made = panel_registry::make_panel(QStringLiteral("HealthPanel"));
    EXPECT_TRUE(qobject_cast<HealthPanel *>(made.object));
    EXPECT_EQ(made.layout, QString::fromLatin1(HealthPanel::LAYOUT));
    delete made.object;
}

// Goes from an arm to a master arm on the same panel, so the second half checks the switch as well
// as the list. Comms and Hardware Status appear for both kinds, Leak and Joint Service only for
// the arm, and Supply Voltage only for the master arm, which also has the report button disabled.
TEST_F(HealthPanelTest, EachProductGetsItsModulesInSlotOrder)
{
    ProductArm &a = arm();
    MasterArm &m = master_arm();
    panel->set_product(&a);
    EXPECT_EQ(module_titles(), (QStringList{"Comms", "Leak", "Joint Service", "Hardware Status"}));
    EXPECT_FALSE(panel->report_button_disabled());
    panel->set_product(&m);
    EXPECT_EQ(module_titles(), (QStringList{"Comms", "Hardware Status", "Supply Voltage"}));
    EXPECT_TRUE(panel->report_button_disabled());
    // Giving the panel a product also makes that product the application-wide selection.
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &m);
    // The modules not shown let go of the arm.
    EXPECT_EQ(module<LeakStatusModule>("leak")->product(), nullptr);
}

// Takes the comms module through its three main cases: no board heard, every board heard, and some
// silent. The first reads NO COMS on the leak and joint service modules too, while a partly silent
// product is an ERROR that names the silent boards.
TEST_F(HealthPanelTest, SilentBoardsReadNoComsAndSomeSilentReadError)
{
    ProductArm &a = arm();
    panel->set_product(&a);
    auto *comms = module<CommsStatusModule>("comms");
    EXPECT_EQ(comms->status(), QStringLiteral("NO COMS"));
    EXPECT_EQ(module<LeakStatusModule>("leak")->status(), QStringLiteral("NO COMS"));
    EXPECT_EQ(module<JointServiceModule>("joint_service")->status(), QStringLiteral("NO COMS"));
    for (Device *d : a.device_list())
        d->connected = true;
    EXPECT_EQ(comms->status(), QStringLiteral("OK"));
    EXPECT_EQ(comms->status_colour(), WARNING_GREEN);
    // With boards 0 and 1 silent and the rest still connected, the explanation lists exactly those
    // two names, in device list order and written as a bracketed, quoted list.
    a.device_list()[0]->connected = false;
    a.device_list()[1]->connected = false;
    EXPECT_EQ(comms->status(), QStringLiteral("ERROR"));
    EXPECT_EQ(comms->explanation(), QStringLiteral("Unable to receive communication from device/s: ['%1', '%2'] ")
                                        .arg(a.device_list()[0]->name, a.device_list()[1]->name));
    // The table is filled on expanding. Row 1 holds the state of each board, one column per board
    // in device list order, so column 0 is silent and column 2 is still connected.
    comms->set_expanded(true);
    ASSERT_EQ(comms->details().size(), 2);
    EXPECT_EQ(comms->details()[1].toList()[0].toMap().value("text").toString(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(comms->details()[1].toList()[2].toMap().value("text").toString(), QStringLiteral("OK"));
}

// One particular silent board is a milder case than silent boards in general: with all others
// connected and only this one missing, the module gives WARNING and a waiting message where it
// would otherwise give ERROR.
TEST_F(HealthPanelTest, ComputeStillBootingIsAWarning)
{
    ProductArm &a = arm("ProductMorvic7");
    panel->set_product(&a);
    auto *engine = dynamic_cast<ProductMorvicArmKinematicsEngine *>(&a);
    ASSERT_TRUE(engine);
    // The comparison is false for the engine's own board alone, so a single pass connects all the
    // others and leaves that one silent.
    for (Device *d : a.device_list())
        d->connected = d != &engine->hm_base_zo2();
    EXPECT_EQ(module<CommsStatusModule>("comms")->status(), QStringLiteral("WARNING"));
    EXPECT_EQ(module<CommsStatusModule>("comms")->explanation(), QStringLiteral("Waiting for Compute to boot."));
}

// Whether a silent board counts as a fault here depends on what the base reports about the arm.
// The function count and the model number are both set before the boards connect, so the status is
// worked out with the size known.
TEST_F(HealthPanelTest, AFiveFunctionMasterArmMayMissTwoBoards)
{
    MasterArm &m = master_arm();
    panel->set_product(&m);
    auto *comms = module<CommsStatusModule>("comms");
    m.ma_base->num_functions = 5;
    m.ma_base->model_number = 500;
    const auto &boards = m.device_list;
    for (std::size_t i = 0; i < boards.size(); ++i)
        boards[i]->connected = i != 1;
    // Board 1 is silent and the status is still OK. The colour tells the cases apart: GREEN is
    // expected here, while the fully connected arm in the earlier test expects WARNING_GREEN.
    EXPECT_EQ(comms->status(), QStringLiteral("OK"));
    EXPECT_EQ(comms->status_colour(), GREEN);
    // Together with board 1 this makes three silent boards, more than the allowance covers.
    boards[2]->connected = false;
    boards[3]->connected = false;
    EXPECT_EQ(comms->status(), QStringLiteral("ERROR"));
    // Without a known size a silent board is never taken as missing on purpose.
    boards[2]->connected = true;
    boards[3]->connected = true;
    m.ma_base->model_number.reset();
    boards[4]->connected = false; // any change recomputes
    EXPECT_EQ(comms->status(), QStringLiteral("ERROR"));
}

// CAN_TIMEOUT and JAW_ZERO_REQUIRED produce no sub-module even when raised, so the first counter
// leaves the list empty. The second raises CAN_TIMEOUT again with two flags that are shown, and
// exactly two sub-modules appear.
TEST_F(HealthPanelTest, HardwareFlagsShowSubModulesButNotTheOnesShownElsewhere)
{
    ProductArm &a = arm();
    panel->set_product(&a);
    auto *hardware = module<HardwareStatusModule>("hardware_status");
    Device *joint = a.joints_list()[1];
    joint->processed_hw_status_counter = counter_with({HardwareStatus::CAN_TIMEOUT, HardwareStatus::JAW_ZERO_REQUIRED});
    EXPECT_TRUE(hardware->error_objects().isEmpty());
    joint->processed_hw_status_counter =
        counter_with({HardwareStatus::CAN_TIMEOUT, HardwareStatus::ENCODER_FAULT, HardwareStatus::ERROR_ENCODER_NOT_DETECTED});
    ASSERT_EQ(hardware->error_objects().size(), 2);
    // In flag order.
    auto *first = static_cast<IndividualHardwareStatusErrorModule *>(hardware->error_objects()[0]);
    auto *second = static_cast<IndividualHardwareStatusErrorModule *>(hardware->error_objects()[1]);
    // The counter was built with ENCODER_FAULT named first, yet ERROR_ENCODER_NOT_DETECTED leads
    // the list. The order follows the flag values and not the order in which the flags were
    // raised.
    EXPECT_EQ(first->flag(), HardwareStatus::ERROR_ENCODER_NOT_DETECTED);
    EXPECT_EQ(second->status(), QStringLiteral("Encoder fault."));
    EXPECT_EQ(second->level(), QStringLiteral("WARNING"));
    // The new counter replaces the old one as a whole, so ENCODER_FAULT is no longer raised and
    // looking up its sub-module gives null.
    joint->processed_hw_status_counter = counter_with({HardwareStatus::ERROR_ENCODER_NOT_DETECTED});
    ASSERT_EQ(hardware->error_objects().size(), 1);
    EXPECT_EQ(hardware->error_module(HardwareStatus::ENCODER_FAULT), nullptr);
}

TEST_F(HealthPanelTest, FlagAgesAndCountsPerBoard)
{
    // Ages are cut down to whole units, not rounded: 59.9 seconds stays at 59(s), and 61 seconds,
    // being over a minute, becomes 1(m). A flag that was never raised has no age and shows a dash.
    EXPECT_EQ(IndividualHardwareStatusErrorModule::age_text(59.9), QStringLiteral("59(s)"));
    EXPECT_EQ(IndividualHardwareStatusErrorModule::age_text(61.0), QStringLiteral("1(m)"));
    EXPECT_EQ(IndividualHardwareStatusErrorModule::age_text(std::nullopt), QStringLiteral("-"));
    ProductArm &a = arm();
    panel->set_product(&a);
    Device *joint = a.joints_list()[0];
    DeviceClock::TimePoint t{std::chrono::seconds(500)};
    // The device reads a clock fixed at 500 s. It is installed before the counter is assigned
    // because that assignment builds the table: a flag stamped at 470 s then has an age of exactly
    // 30 s.
    joint->clock.now = [&t] { return t; };
    joint->processed_hw_status_counter = counter_with({HardwareStatus::ENCODER_FAULT}, t - std::chrono::seconds(30), 2);
    auto *hardware = module<HardwareStatusModule>("hardware_status");
    auto *error = hardware->error_module(HardwareStatus::ENCODER_FAULT);
    ASSERT_TRUE(error);
    const QVariantList rows = error->details();
    // The three rows are a heading, the counts and the ages, with one column per board. Column 0
    // is the joint that raised the flag twice; column 1 is a board that never did, so its count is
    // 0 and its age a dash.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].toList()[0].toMap().value("text").toString(), QStringLiteral("2"));
    EXPECT_EQ(rows[2].toList()[0].toMap().value("text").toString(), QStringLiteral("30(s)"));
    EXPECT_EQ(rows[1].toList()[1].toMap().value("text").toString(), QStringLiteral("0"));
    EXPECT_EQ(rows[2].toList()[1].toMap().value("text").toString(), QStringLiteral("-"));
}

// Covers the modules whose status comes from particular hardware flags. The arm's boards are
// connected first, because a silent product would read NO COMS whatever its flags say.
TEST_F(HealthPanelTest, LeakAndServiceFlagsAndMasterArmVoltage)
{
    ProductArm &a = arm();
    panel->set_product(&a);
    for (Device *d : a.device_list())
        d->connected = true;
    auto *leak = module<LeakStatusModule>("leak");
    EXPECT_EQ(leak->status(), QStringLiteral("OK"));
    Device *climate = nullptr;
    // The loop has no break, so it ends on the last board with the climate capability. Any such
    // board would do, as the explanation is compared with that board's own name.
    for (Device *d : a.device_list())
        if (d->has_capability<ClimateDevice>())
            climate = d;
    ASSERT_TRUE(climate);
    climate->processed_hw_status_counter = counter_with({HardwareStatus::HARDWARE_OVER_PRESSURE});
    EXPECT_EQ(leak->status(), QStringLiteral("WARNING"));
    EXPECT_TRUE(leak->explanation().contains(QStringLiteral("['%1']").arg(climate->name)));
    a.joints_list()[0]->processed_hw_status_counter = counter_with({HardwareStatus::JOINT_SERVICE_DUE});
    EXPECT_EQ(module<JointServiceModule>("joint_service")->status(), QStringLiteral("DUE"));
    // The expected hue is read back from a QColor as well, so both sides go through the same
    // internal rounding. At 20 the colour is at the blue end, hue 0.7, and at 150 it is at the red
    // end, hue 0.
    EXPECT_EQ(LeakStatusModule::temperature_colour(20).hueF(), QColor::fromHsvF(0.7f, 0.75f, 0.75f).hueF());
    EXPECT_EQ(LeakStatusModule::temperature_colour(150).hueF(), 0.0f);

    MasterArm &m = master_arm();
    panel->set_product(&m);
    auto *voltage = module<MAVoltageModule>("ma_voltage");
    EXPECT_EQ(voltage->status(), QStringLiteral("NO COMS"));
    EXPECT_EQ(voltage->voltage_text(), QStringLiteral("-"));
    DeviceClock::TimePoint t{std::chrono::seconds(100)};
    m.ma_base->clock.now = [&t] { return t; };
    m.ma_base->connected = true;
    // The text is rounded to two decimals, so 11.456 reads 11.46.
    m.ma_base->supply_voltage = 11.456;
    EXPECT_EQ(voltage->status(), QStringLiteral("OK"));
    EXPECT_EQ(voltage->voltage_text(), QStringLiteral("11.46"));
    // The flag is stamped 5 s before the fake clock's 100 s, inside the 15 s of
    // LOW_VOLTAGE_RECENT_S, so it still counts as a warning.
    m.ma_base->processed_hw_status_counter = counter_with({HardwareStatus::LOW_SUPPLY_VOLTAGE}, t - std::chrono::seconds(5));
    EXPECT_EQ(voltage->status(), QStringLiteral("WARNING"));
    // At 120 s the flag is 25 s old and past that limit, and the board has gone silent as well, so
    // the module reads NO COMS.
    t += std::chrono::seconds(20);
    m.ma_base->connected = false;
    EXPECT_EQ(voltage->status(), QStringLiteral("NO COMS"));
}

// Three products exist, so there are three buttons in creation order. With nothing selected,
// showing the panel presses the first; hiding it lets the product go; and with the second arm
// selected, showing it again presses button 1.
TEST_F(HealthPanelTest, OpeningPressesTheSelectedOrTheFirstProduct)
{
    ProductArm &first = arm();
    first.name = QStringLiteral("First");
    ProductArm &second = arm();
    second.name = QStringLiteral("Second");
    master_arm();
    SelectedDeviceManager::instance->set_selected_device(nullptr);
    panel->set_shown(true);
    ASSERT_EQ(panel->selector()->buttons().size(), 3u);
    EXPECT_TRUE(panel->selector()->buttons()[0]->down());
    EXPECT_EQ(panel->product(), &first);
    panel->set_shown(false);
    EXPECT_EQ(panel->product(), nullptr);
    SelectedDeviceManager::instance->set_selected_device(&second);
    panel->set_shown(true);
    EXPECT_TRUE(panel->selector()->buttons()[1]->down());
    EXPECT_EQ(panel->product(), &second);
}

// Compares the number of callbacks bound on each board before the panel is shown and after the
// product is removed. A count that stayed higher would mean a module still listens to a product
// that is gone.
TEST_F(HealthPanelTest, AProductRemovedWhileShownLeavesNoCallback)
{
    ProductArm &a = arm();
    a.name = QStringLiteral("Gone soon");
    std::vector<std::pair<std::size_t, std::size_t>> before;
    for (Device *d : a.device_list())
        before.emplace_back(d->connected.bound_count(), d->processed_hw_status_counter.bound_count());
    panel->set_shown(true);
    ASSERT_EQ(panel->product(), &a);
    // The modules are expanded because the details tables register callbacks of their own, which
    // would not be there to check on collapsed modules.
    for (auto *m : panel->module_layout()->active())
        static_cast<HealthModule *>(m)->set_expanded(true);
    Device *joint = a.joints_list()[0];
    EXPECT_GT(joint->connected.bound_count(), before[0].first);
    a.remove_self();
    EXPECT_EQ(panel->product(), nullptr);
    // The boards can still be read after remove_self, and their order is unchanged, so index i
    // refers to the same board as in the counts taken at the start.
    for (std::size_t i = 0; i < a.device_list().size(); ++i) {
        Device *d = a.device_list()[i];
        EXPECT_EQ(d->connected.bound_count(), before[i].first) << d->name.toStdString();
        EXPECT_EQ(d->processed_hw_status_counter.bound_count(), before[i].second) << d->name.toStdString();
    }
    // The selector's buttons are checked after a short turn of the event loop, so that queued work
    // can run first.
    run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(panel->selector()->buttons().empty());
}

// ---- "Send Report" on a simulated arm through the connection server, to a local tracker ----


namespace {

// StationAppFirst is the first base so that it is constructed before TrackerArmTest. The report
// settings and the display time are static and shared by all sub-modules, so SetUp replaces them
// and TearDown puts the defaults back.
class HealthReportTest : public StationAppFirst, public TrackerArmTest {
protected:
    void SetUp() override
    {
        TrackerArmTest::SetUp();
        IndividualHardwareStatusErrorModule::report_settings() = [this] { return tracker.maker_settings(); };
        IndividualHardwareStatusErrorModule::sent_shown = std::chrono::milliseconds(200);
    }
    void TearDown() override
    {
        // Restored before the base TearDown, since the replaced function captures this fixture and
        // reads its tracker.
        IndividualHardwareStatusErrorModule::report_settings() = [] { return MakerSettings::load(); };
        IndividualHardwareStatusErrorModule::sent_shown = std::chrono::milliseconds(4000);
        TrackerArmTest::TearDown();
    }
    // Two boards that raised the flag, and the flag's sub-module on a shown card.
    IndividualHardwareStatusErrorModule *error_of_two_boards(HealthPanel &panel, ProductArm &arm)
    {
        // Both the raw and the processed counter are set, and before set_product, so that the
        // flag's sub-module already exists when it is looked up. The result is null if either the
        // module or the sub-module is missing, which the caller asserts on.
        const HwStatusCounter counter = counter_with({HardwareStatus::ENCODER_FAULT});
        for (Device *d : {arm.device_list()[0], arm.device_list()[1]}) {
            d->hardware_status_counter = counter;
            d->processed_hw_status_counter = counter;
        }
        panel.set_product(&arm);
        auto *hardware = dynamic_cast<HardwareStatusModule *>(panel.module_layout()->module("hardware_status"));
        return hardware ? hardware->error_module(HardwareStatus::ENCODER_FAULT) : nullptr;
    }
};

} // namespace

TEST_F(HealthReportTest, SentAllOnlyWhenTheTrackerTookEveryReport)
{
    ProductArm &arm = make("ProductMorvic2RotatingGrabber");
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    HealthPanel panel;
    IndividualHardwareStatusErrorModule *error = error_of_two_boards(panel, arm);
    ASSERT_TRUE(error);
    QStringList texts;
    // Every text the button takes is recorded through the signal. The progress texts last only
    // briefly, and a polling loop could miss them.
    QObject::connect(error, &IndividualHardwareStatusErrorModule::report_changed, [&] { texts << error->report_text(); });
    // The sending goes on in the event loop after this call returns, but the button is already
    // disabled, so a second press cannot start another round.
    error->send_report();
    EXPECT_FALSE(error->report_enabled());
    ASSERT_TRUE(run_until([&] { return texts.contains(QStringLiteral("Sent All")); }, std::chrono::seconds(60)))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Sending 1 of 2")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Sending 2 of 2")));
    EXPECT_EQ(tracker.tasks.size(), 2u);
    // The button comes back once sent_shown, shortened to 200 ms by the fixture, has passed.
    ASSERT_TRUE(run_until([&] { return error->report_enabled(); }, std::chrono::seconds(10)));
    EXPECT_EQ(error->report_text(), QStringLiteral("Send Report"));

    // The tracker refuses the next task: the button says so instead of "Sent All".
    bool refused = false;
    // Answers just the first matching POST with an error. Returning nullopt leaves every other
    // request to the tracker's usual handling, so the second board's report still gets through.
    http.handle([&](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        if (refused || r.method != "POST" || !r.path().endsWith(QStringLiteral("/tasks")))
            return std::nullopt;
        refused = true;
        return HttpResponder::Response{500, R"({"errors":[{"message":"refused"}]})"};
    });
    texts.clear();
    error->send_report();
    ASSERT_TRUE(run_until([&] { return error->report_text().endsWith(QStringLiteral("failed")); }, std::chrono::seconds(60)))
        << texts.join(u'|').toStdString();
    EXPECT_EQ(error->report_text(), QStringLiteral("1 of 2 failed"));
    EXPECT_FALSE(texts.contains(QStringLiteral("Sent All")));
    // Two tasks from the first round plus the one accepted now: a refused report does not stop
    // those after it.
    EXPECT_EQ(tracker.tasks.size(), 3u);
}

// Boards on a bus behind the real connection server fill the details tables; when the bus goes
// quiet the card says so.
TEST_F(HealthReportTest, BoardsOnTheBusFillTheDetailsAndASilentBusReadsNoComs)
{
    UdpDevice bus;
    CommConnection *link = udp_handle(bus);
    ProductArm &arm = make("ProductMorvic7");
    arm.set_connection(link);
    // Each joint gets its own odometer total, 2000, 2010 and so on, while the second value stays
    // at 1500. The climate values are the same on every joint, so the first row can be checked
    // without knowing more about the boards.
    const int odometer = int(PacketID::JOINT_ODOMETER);
    float total = 2000;
    for (Device *j : arm.joints_list()) {
        bus.memory[{j->device_id(), odometer}] = float_payload({total, 1500.0f});
        bus.memory[{j->device_id(), int(PacketID::INTERNAL_TEMPERATURE)}] = float_payload({31.25f});
        bus.memory[{j->device_id(), int(PacketID::INTERNAL_PRESSURE)}] = float_payload({0.85f});
        bus.memory[{j->device_id(), int(PacketID::INTERNAL_HUMIDITY)}] = float_payload({12.5f});
        bus.memory[{j->device_id(), int(PacketID::FACTORY_CLIMATE)}] = float_payload({25.0f, 0.9f, 10.0f});
        total += 10;
    }
    HealthPanel panel;
    panel.set_product(&arm);
    auto *comms = dynamic_cast<HealthModule *>(panel.module_layout()->module(QStringLiteral("comms")));
    auto *service = dynamic_cast<JointServiceModule *>(panel.module_layout()->module(QStringLiteral("joint_service")));
    auto *leak = dynamic_cast<LeakStatusModule *>(panel.module_layout()->module(QStringLiteral("leak")));
    ASSERT_TRUE(comms && service && leak);
    ASSERT_TRUE(run_until([&] { return comms->status() == QStringLiteral("OK"); }, std::chrono::seconds(20))) << comms->status().toStdString();
    ASSERT_TRUE(run_until([&] { return service->content_visible(); }, std::chrono::seconds(20)));
    service->set_expanded(true);
    leak->set_expanded(true);
    // value() returns an empty default for an index that is out of range, so the polling below can
    // read a cell before its row exists and simply sees empty text.
    auto cell = [](HealthModule *m, int row, int column) {
        return m->details().value(row).toList().value(column).toMap().value(QStringLiteral("text")).toString();
    };
    ASSERT_TRUE(run_until([&] { return cell(service, 1, 1) == QStringLiteral("2000.00"); }, std::chrono::seconds(20)));
    // More revolutions than the next service is at: the total is marked.
    EXPECT_TRUE(service->details()[1].toList()[1].toMap().value(QStringLiteral("colour")).isValid());
    EXPECT_EQ(cell(service, 1, 2), QStringLiteral("1500"));
    // Columns 1 and 5 are filled from different packets, the humidity and the factory climate, so
    // the wait is for both.
    ASSERT_TRUE(run_until([&] { return cell(leak, 1, 1) == QStringLiteral("12.50") && cell(leak, 1, 5) == QStringLiteral("0.90"); },
                          std::chrono::seconds(20)))
        << cell(leak, 1, 1).toStdString() << " " << cell(leak, 1, 5).toStdString();
    EXPECT_EQ(cell(leak, 1, 2), QStringLiteral("31.25"));
    EXPECT_EQ(cell(leak, 1, 3), QStringLiteral("0.85"));
    EXPECT_EQ(cell(leak, 1, 4), QStringLiteral("25.00"));
    // The bus stops answering: the boards' watchdogs give up and every module says so.
    bus.answer = false;
    ASSERT_TRUE(run_until([&] { return comms->status() == QStringLiteral("NO COMS"); }, std::chrono::seconds(30)))
        << comms->status().toStdString();
    // No further wait is needed: these modules react to the same connection changes as the comms
    // module.
    EXPECT_EQ(leak->status(), QStringLiteral("NO COMS"));
    EXPECT_EQ(service->status(), QStringLiteral("NO COMS"));
}
