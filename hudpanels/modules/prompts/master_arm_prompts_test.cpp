// The master-arm prompts through the real connection server child: a serial master arm whose
// boards sit on a memory-board bus, paired with a first-line arm on another bus, is judged
// against its line's defaults and autoconfigured from its prompt; master-arm adapters are
// pseudo-terminals that a stand-in port list names with "HK" serial numbers.
#include "hudpanels/modules/prompts/master_arm_prompts.h"

#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "built_arm_configurations.h"
#include "devicemanager/devicemanager.h"
#include "hc_asyncio.h"
#include "gui_test_app.h"
#include "hudpanels/hudpanels_qml.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_panels.h"
#include "hudpanels/station_services.h"
#include "hc_navigator/hc_navigator.h"
#include "global_settings.h"
#include "manager/interactive_tutorial_manager.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/prompts/morvic_prompts.h"
#include "known_master_arm.h"
#include "products/product_morvic.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"
#include "link_handle_fixture.h"
#include "station_payload.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_velto.h"
#include "pty_pair.h"
#include "station_test_app.h"
#include "temp_home.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The ids and packet numbers are the keys of the fake device's memory, so a test can set a board's
// answer and read back what was written to it.
constexpr int BASE = MABase::DEFAULT_ID;
constexpr int WRIST = 194;
const int IDS = int(PacketID::HC_BASE_EXT_DEVICE_IDS);
const int POS_SCALE = int(PacketID::HC_BASE_POSITION_SCALE);
const int VEL_SCALE = int(PacketID::HC_BASE_VELOCITY_SCALE);
const int OPTIONS = int(PacketID::HC_BASE_OPTIONS);
const int OPERATING_MODE = int(PacketID::DEFAULT_OPERATING_MODE);
const int SAVE = int(PacketID::SAVE);
const int DEVICE_TYPE = int(PacketID::DEVICE_TYPE);
const int ZERO_VELOCITY = int(to_int(Mode::ZERO_VELOCITY));
const int POSITION_HOLD = int(to_int(Mode::POSITION_HOLD));


PacketValue::FloatList floats_of(const std::vector<double> &values)
{
    return {values.begin(), values.end()};
}

// Every prompt test keeps its own help stack and a short period.
class PromptTest : public StationAppFirst, public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        // A fatal failure or skip inside start() only leaves that function, so it has to be looked
        // for here before going on.
        if (HasFatalFailure() || IsSkipped())
            return;
        use_built_arm_configurations();
        register_product_classes();
        saved_period = StartupPrompt::PERIOD;
        // Set before any prompt or prompt master is started, so the tests see repeated checks
        // within their waiting times.
        StartupPrompt::PERIOD = 100ms;
        // in_stack() dereferences HelpLayoutPanel::instance(), so the panel has to exist before a
        // test asks about a prompt.
        HelpLayoutPanel::get_instance();
    }
    void TearDown() override
    {
        help_panels::shutdown();
        StartupPrompt::PERIOD = saved_period;
        LinkHandleTest::TearDown();
    }
    static bool in_stack(const QObject *prompt) { return HelpLayoutPanel::instance()->contains(prompt); }
    // shown() and hidden() are not opposites. Both are false for a null prompt, and also while the
    // prompt's own flag and the help stack disagree, so waiting on either one waits for the two to
    // agree.
    static bool shown(const StartupPrompt *prompt) { return prompt && prompt->shown() && in_stack(prompt); }
    static bool hidden(const StartupPrompt *prompt) { return prompt && !prompt->shown() && !in_stack(prompt); }

    TempHome home;
    std::chrono::milliseconds saved_period{};
};

// A master arm on one bus paired with a ProductVelto2RotatingGrabber (base id 2) on another; its
// boards hold exactly what autoconfigure would write, unless a test changes it.
class MasterArmPromptTest : public PromptTest {
protected:
    // The order matters: the pairing has to exist before the defaults can be asked for, the
    // defaults before the boards can be filled, and the boards are filled before the master arm is
    // connected to them.
    void SetUp() override
    {
        PromptTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        arm_connection = udp_handle(arm_device);
        slave = std::make_unique<ProductVelto2RotatingGrabber>();
        slave->name = QStringLiteral("Slave");
        slave->set_connection(arm_connection);
        master = std::make_unique<MasterArm>();
        // The wrist type is set by hand because nothing has been read from a board yet, and the
        // default scales depend on it, as the joystick case below shows.
        master->ma_rotates.front()->device_type = int(DeviceType::ROTATE);
        master->set_product(slave.get());
        ASSERT_EQ(master->product(), slave.get());
        const auto defaults = master->default_configuration();
        ASSERT_TRUE(defaults && defaults->external_device_ids);
        expected = *defaults;
        // Base id 2 is binary 0010; with the low four bits set it becomes 1111, which is 15.
        ASSERT_EQ(expected.preset_device, 15) << "the grabber's preset device is its base id with the low bits set";
        fit_boards();
        // The fake device has to hold on to what autoconfigure writes, since the prompt test looks
        // for the new values in its memory afterwards.
        master_device.keeps_writes = true;
        master_connection = udp_handle(master_device);
        master->set_connection(master_connection);
    }
    // The prompts go first because they watch the master arm, and the master arm goes before the
    // slave it is paired with. The null checks cover a SetUp() that returned early, as TearDown()
    // runs even then.
    void TearDown() override
    {
        prompts.reset();
        if (master)
            master->remove_self();
        master.reset();
        if (slave)
            slave->remove_self();
        slave.reset();
        PromptTest::TearDown();
    }
    // The boards and what the station read of them: the defaults.
    void fit_boards()
    {
        // The wrist type stays as the test left it.
        KnownMasterArm{.jaw_velocity_axis = 0,
                       .jaw_x_enabled_in_pause_mode = false,
                       .pos_preset_device = expected.preset_device,
                       .default_pause_mode = expected.pause_mode,
                       .external_device_ids = *expected.external_device_ids,
                       .position_scale = *expected.position_scale,
                       .velocity_scale = *expected.velocity_scale,
                       .default_operating_mode = expected.operating_mode,
                       .wrist_type = std::nullopt}
            .apply(*master);
        // Entry 3 is the preset device and entry 4 the pause mode, the same positions the prompt
        // test reads back after autoconfigure.
        put(BASE, OPTIONS, PacketValue::ints({0, 0, 0, expected.preset_device, expected.pause_mode, 1, 2, 0, 0, 0}));
        put(BASE, IDS, PacketValue::ints(PacketValue::IntList(expected.external_device_ids->begin(), expected.external_device_ids->end())));
        put(BASE, POS_SCALE, PacketValue::floats(floats_of(*expected.position_scale)));
        put(BASE, VEL_SCALE, PacketValue::floats(floats_of(*expected.velocity_scale)));
        put(BASE, OPERATING_MODE, PacketValue::ints({expected.operating_mode}));
        // The board always answers with ROTATE, in line with the type SetUp() gives the wrist, so
        // a read does not change which scales are expected.
        put(WRIST, DEVICE_TYPE, PacketValue::ints({int(DeviceType::ROTATE)}));
        master_device.memory[{BASE, SAVE}] = UdpDevice::int_payload(0);
    }
    void put(int device, int packet, const PacketValue &value)
    {
        master_device.memory[{device, packet}] = payload_of(device, packet, value);
    }
    std::optional<QString> mismatch() const { return master_arm_prompts::configuration_mismatch(*master); }

    UdpDevice arm_device;
    UdpDevice master_device;
    CommConnection *arm_connection = nullptr;
    CommConnection *master_connection = nullptr;
    std::unique_ptr<ProductVelto2RotatingGrabber> slave;
    std::unique_ptr<MasterArm> master;
    // Taken once in SetUp() for a ROTATE wrist. It does not follow later changes of the wrist
    // type, which the joystick case makes use of.
    MasterArm::DefaultConfiguration expected;
    std::unique_ptr<MasterArmPromptMaster> prompts;
};

} // namespace

// Works on the values held by the station and calls the judgement directly, without a prompt. Each
// case changes one thing from a fitting state, so the reason returned can only come from that
// change.
TEST_F(MasterArmPromptTest, EachSettingThatDiffersFromTheLinesDefaultsIsNamed)
{
    EXPECT_EQ(mismatch(), std::nullopt) << "the defaults themselves were judged wrong";
    MABase &b = *master->ma_base;
    // The vector is taken by value, so the expected defaults stay untouched and can be restored
    // after the case.
    auto negated = [](std::vector<double> v, size_t i) {
        v[i] = -v[i];
        return v;
    };
    std::vector<int> other_ids = *expected.external_device_ids;
    other_ids[1] = 0;
    // The expected texts follow the order of judge(), which stops at the first difference. The
    // joystick case changes no stored scale: the new wrist type changes the defaults, so the
    // stored scales stop fitting and position scales, compared before velocity scales, are named.
    // The last case clears a parameter, which makes the master arm impossible to judge and gives
    // no reason.
    const struct {
        const char *name;
        std::function<void()> change;
        std::optional<QString> reason;
    } cases[] = {
        {"a Velto pairing in POSITION_HOLD", [&] { b.default_pause_mode = POSITION_HOLD; }, QStringLiteral("pause mode settings")},
        {"another operating mode", [&] { b.default_operating_mode = int(to_int(Mode::POSITION_VELOCITY_CONTROL)); },
         QStringLiteral("operating mode settings")},
        {"the bare base id as preset device", [&] { b.pos_preset_device = 2; }, QStringLiteral("preset device settings")},
        {"another device id", [&] { b.external_device_ids = other_ids; }, QStringLiteral("device ids")},
        {"a negated wrist position scale", [&] { b.position_scale = negated(*expected.position_scale, 2); },
         QStringLiteral("position scales")},
        {"no end-effector factor",
         [&] {
             // Entry 1 takes the position scale's value. The case works because the default
             // velocity scale differs from the position scale in that entry.
             auto v = *expected.velocity_scale;
             v[1] = (*expected.position_scale)[1];
             b.velocity_scale = v;
         },
         QStringLiteral("velocity scales")},
        {"a joystick wrist that expects other scales",
         [&] { master->ma_rotates.front()->device_type = int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR); },
         QStringLiteral("position scales")},
        {"parameters not all read", [&] { b.model_number.reset(); }, std::nullopt},
    };
    for (const auto &c : cases) {
        c.change();
        EXPECT_EQ(mismatch(), c.reason) << c.name;
        // fit_boards() leaves the wrist type alone, so it is put back here. Otherwise the cases
        // after the joystick one would be judged against that wrist's defaults.
        master->ma_rotates.front()->device_type = int(DeviceType::ROTATE);
        fit_boards();
    }
    // With a slave, the pause mode set next is reported, as the first case shows; without one
    // there are no defaults to hold it against.
    master->set_product(nullptr);
    b.default_pause_mode = POSITION_HOLD;
    EXPECT_EQ(mismatch(), std::nullopt) << "a master arm without a slave was judged";
}

// Follows a prompt through its whole life: a wrong pause mode brings it up, its button writes the
// defaults to the boards, the values then fit and it hides, and removing the master arm deletes
// it.
TEST_F(MasterArmPromptTest, ThePromptShowsAMisconfiguredPairingAndGoesOnceItsButtonConfiguredIt)
{
    master->ma_base->default_pause_mode = POSITION_HOLD;
    // The board gets the wrong pause mode as well as the station's copy. If only the copy were
    // changed, a read from the board would bring back the default and the mismatch would vanish by
    // itself.
    put(BASE, OPTIONS, PacketValue::ints({0, 0, 0, expected.preset_device, POSITION_HOLD, 1, 2, 0, 0, 0}));
    prompts = std::make_unique<MasterArmPromptMaster>();
    prompts->start();
    // prompt_of() may give null until the prompt master has made the prompt; shown() takes that as
    // not yet shown.
    ASSERT_TRUE(run_until([&] { return shown(prompts->prompt_of(master.get())); }, 10s)) << "no prompt shown";
    auto *prompt = static_cast<MasterArmPrompt *>(prompts->prompt_of(master.get()));
    EXPECT_EQ(prompt->reason(), QStringLiteral("pause mode settings"));
    EXPECT_EQ(prompt->product_name(), QStringLiteral("Slave"));

    prompt->autoconfigure();
    EXPECT_TRUE(run_until([&] { return hidden(prompt); }, 20s)) << "the configured master arm is still prompted";
    const auto options = master_device.memory[{BASE, OPTIONS}];
    // The map's operator[] yields an empty payload for a missing key, so the size is checked
    // before bytes 3 and 4 are read.
    ASSERT_GE(options.size(), 5);
    // The cast to quint8 keeps a byte above 127 from turning negative: 200 held in a signed char
    // would read as -56.
    EXPECT_EQ(int(quint8(options[4])), ZERO_VELOCITY) << "the board was not given the line's pause mode";
    EXPECT_EQ(int(quint8(options[3])), expected.preset_device);

    // The master arm goes: so does its prompt, from the stack too.
    const QPointer<StartupPrompt> gone = prompt;
    master->remove_self();
    // The QPointer turns null only when the prompt object is really deleted, which says more than
    // its absence from the prompt master's list.
    EXPECT_TRUE(run_until([&] { return gone.isNull(); }, 10s));
    EXPECT_EQ(prompts->prompt_count(), 0u);
    // The stack keeps one layout when no prompt is in it, so the count to expect is 1 and not 0.
    EXPECT_EQ(HelpLayoutPanel::instance()->layouts().size(), 1u);
    EXPECT_EQ(hc_asyncio::exit_status(0), 0);
}

namespace {

// Master-arm adapters: pseudo-terminals in a stand-in port list.
class DetectionPromptTest : public PromptTest {
protected:
    void SetUp() override
    {
        PromptTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(adapter.ok());
        saved_lister = station_port_lister();
        // The lister is shared by the whole process and this lambda captures the fixture, so
        // TearDown() has to put the saved one back before the fixture is destroyed. Tests plug and
        // unplug adapters by changing the ports list.
        station_port_lister() = [this] { return ports; };
        // Master arms made from a prompt become children of this object, and so do connections
        // when there is no connection manager. The helpers below and TearDown() find them through
        // that parent.
        DeviceManager::set_owner(&owner);
        prompts = std::make_unique<MADetectionPromptMaster>();
    }
    // The prompts go first so that no further pass can make objects. Master arms are removed,
    // given 50 ms to wind down, and deleted before the connections they point to. The owner is
    // withdrawn only after its children are gone.
    void TearDown() override
    {
        prompts.reset();
        for (MasterArm *arm : MasterArm::instances())
            if (arm->parent() == &owner)
                arm->remove_self();
        run_for(50ms);
        qDeleteAll(owner.findChildren<MasterArm *>(Qt::FindDirectChildrenOnly));
        qDeleteAll(owner.findChildren<CommConnection *>(Qt::FindDirectChildrenOnly));
        DeviceManager::set_owner(nullptr);
        station_port_lister() = saved_lister;
        PromptTest::TearDown();
    }
    // Replaces the whole list, so at most one adapter is plugged in at a time. The port is a real
    // pseudo-terminal, which the connection server can open.
    void plug(const QString &serial) { ports = {{adapter.port_name(), adapter.port_name(), serial, QStringLiteral("FTDI")}}; }
    // Counting only direct children of the owner leaves out connections that exist for other
    // reasons, such as the list's first entry.
    std::vector<CommConnection *> made_connections() const
    {
        const auto list = owner.findChildren<CommConnection *>(Qt::FindDirectChildrenOnly);
        return {list.begin(), list.end()};
    }
    std::vector<MasterArm *> made_master_arms() const
    {
        std::vector<MasterArm *> out;
        // Removed master arms may still be listed until they are deleted, so they are filtered out
        // of the count.
        for (MasterArm *arm : MasterArm::instances())
            if (arm->parent() == &owner && !arm->removed())
                out.push_back(arm);
        return out;
    }

    PtyPair adapter;
    QList<SerialPortEntry> ports;
    SerialPortLister saved_lister;
    QObject owner;
    std::unique_ptr<MADetectionPromptMaster> prompts;
};

} // namespace

TEST_F(DetectionPromptTest, AnAdapterIsPromptedUntilItHasOneMasterArmAndGoesWhenUnplugged)
{
    // Another USB serial adapter is no master arm.
    ports = {{QStringLiteral("/dev/ttyS7"), QStringLiteral("/dev/ttyS7"), QStringLiteral("FT12345"), QStringLiteral("FTDI")}};
    prompts->start();
    // 300 ms spans three of the shortened periods, so a prompt for the foreign adapter would have
    // had time to appear. Its serial number lacks the HK text that pass() looks for.
    run_for(300ms);
    EXPECT_EQ(prompts->prompt_count(), 0u);

    plug(QStringLiteral("HK0042A"));
    ASSERT_TRUE(run_until([&] { return shown(prompts->prompt_of(QStringLiteral("HK0042A"))); }, 10s));
    MADetectionPrompt *prompt = prompts->prompt_of(QStringLiteral("HK0042A"));
    EXPECT_EQ(prompt->port_name(), adapter.port_name());

    // Connect twice, then once more through autoconnect, before the master arm said anything.
    QObject *made = prompt->connect_master_arm();
    ASSERT_TRUE(made);
    // The new master arm may not have reported a serial number yet. The second call finds it
    // through the port name of its connection and returns null.
    EXPECT_EQ(prompt->connect_master_arm(), nullptr);
    prompt->autoconnect();
    ASSERT_EQ(made_master_arms().size(), 1u) << "one port got two master arms";
    ASSERT_EQ(made_connections().size(), 1u);
    CommConnection *connection = made_connections().front();
    EXPECT_EQ(connection->name, QStringLiteral("HK0042A"));
    EXPECT_EQ(connection->type(), CommType::SERIAL);
    EXPECT_EQ(connection->serial_port, adapter.port_name());
    MasterArm *arm = made_master_arms().front();
    EXPECT_EQ(arm->product_name(), QStringLiteral("HK0042A"));
    EXPECT_EQ(arm->connection(), connection);
    EXPECT_TRUE(run_until([&] { return connection->connected(); }, 10s)) << "the server did not open the adapter";
    // Once this number is known, port_has_master_arm() recognises the master arm by it and no
    // longer depends on the port name.
    EXPECT_EQ(arm->ma_base->port_serial_number, QStringLiteral("HK0042A"));
    // connect_master_arm() hid the prompt at once. Checks that ran since then found the master arm
    // and had to leave it hidden.
    EXPECT_TRUE(run_until([&] { return hidden(prompt); }, 10s));

    // Unplugged: the prompt goes, from the stack too.
    const QPointer<MADetectionPrompt> gone = prompt;
    // The next pass no longer finds the serial number, so it dismisses the prompt, schedules its
    // deletion and drops it from the map.
    ports.clear();
    EXPECT_TRUE(run_until([&] { return gone.isNull(); }, 10s));
    EXPECT_EQ(prompts->prompt_count(), 0u);
    EXPECT_EQ(HelpLayoutPanel::instance()->layouts().size(), 1u);
    EXPECT_EQ(hc_asyncio::exit_status(0), 0);
}

TEST_F(DetectionPromptTest, AnAdapterOnAnotherPortTakesItsConnectionAlong)
{
    // Saved from an earlier run, when the adapter was on another port.
    auto *old = new CommConnection(&owner);
    // The name equals the adapter's serial number, which is the only link between this connection
    // and the adapter, as their ports differ.
    old->name = QStringLiteral("HK0077B");
    old->set_type(CommType::SERIAL);
    old->serial_port = QStringLiteral("/dev/ttyUSB9");
    plug(QStringLiteral("HK0077B"));
    prompts->start();
    ASSERT_TRUE(run_until([&] { return shown(prompts->prompt_of(QStringLiteral("HK0077B"))); }, 10s));
    // No connection is on the new port, so connection_for_port() falls through to the search by
    // name, finds the old connection and points it at the pseudo-terminal.
    ASSERT_TRUE(prompts->prompt_of(QStringLiteral("HK0077B"))->connect_master_arm());
    // Comparing the list of pointers checks two things at once: there is a single connection, and
    // it is the same object as before.
    EXPECT_EQ(made_connections(), std::vector<CommConnection *>{old}) << "a second connection of the same name";
    EXPECT_EQ(old->serial_port, adapter.port_name());
    ASSERT_EQ(made_master_arms().size(), 1u);
    EXPECT_EQ(made_master_arms().front()->connection(), old);
    EXPECT_EQ(CommConnection::get_connection_with_name(QStringLiteral("HK0077B")), old);
}

// Autoconnect on the real main screen: the adapter's master arm gets its controller tab, which
// opens, and the "ma_autoconnect" tour starts there and leads to the card's slave-arm selector
// (its first step shows nothing and moves on); Next there ends the tour.
TEST_F(DetectionPromptTest, AutoconnectOpensTheNewMasterArmsCardAndItsTourLeadsToTheSlaveArm)
{
    // The QML types have to be registered before the engine loads a file that uses them.
    hudpanels::register_types();
    tutorials::register_types();
    hudpanels_modules::register_panels();
    register_controller_setup_panels();
    zvstyle_v3::qmltest::WarningRecorder warnings;
    GlobalSettings settings;
    // Made before the main screen, as start-up does: the screen's steps register with it.
    InteractiveTutorialManager tours;
    MainScreenServices services = station_services(&owner);
    services.windows = false;
    // open_newest_controller_tab() starts its tour through this service, so routing it to the
    // local manager lets the test follow the steps. The manager is declared before the screen and
    // so outlives it.
    services.start_tour = [&tours](const QString &name) { return tours.start_tour(name); };
    auto engine = zvstyle_v3::qmltest::make_engine();
    HCMainBackgroundWidget screen(services, &settings);
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Without a navigator, autoconnect() would stop after making the master arm and neither a tab
    // nor the tour would open.
    HCNavigator navigator(&screen);
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                              QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is passed as an initial property so that bindings have it from their first
    // evaluation.
    std::unique_ptr<QQuickItem> main(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&screen)}})));
    ASSERT_TRUE(main);
    main->setParentItem(window.contentItem());
    main->setSize(window.size());
    run_for(50ms);

    plug(QStringLiteral("HK0042A"));
    prompts->start();
    ASSERT_TRUE(run_until([&] { return shown(prompts->prompt_of(QStringLiteral("HK0042A"))); }, 10s));
    prompts->prompt_of(QStringLiteral("HK0042A"))->autoconnect();
    // The master arm is made before autoconnect() returns, so it can be checked at once. The tab
    // and the tour come later from a task and need the wait below.
    ASSERT_EQ(made_master_arms().size(), 1u);
    MasterArm *arm = made_master_arms().front();

    // current_number() may be empty, which compares unequal to 2.0 and keeps the wait going. The
    // failure message dereferences it only while the tour is running.
    ASSERT_TRUE(run_until([&] { return tours.maat->current_number() == 2.0; }, 10s))
        << "the tour did not reach the slave-arm step; it is "
        << (tours.maat->running() ? "at step " + std::to_string(*tours.maat->current_number()) : std::string("not running"));
    EXPECT_TRUE(tours.maat->processed_steps().count(1.0)) << "the tour did not start at its first step";
    // The controllers list is open on the master arm's tab, whose card the step frames.
    const QList<MenuItem *> tabs = navigator.get_controller_list();
    ASSERT_FALSE(tabs.isEmpty());
    // The new tab is expected last in the list, the same assumption by which
    // open_newest_controller_tab() picks it. Its text is the serial number given to
    // create_controller_tab().
    EXPECT_EQ(tabs.back()->text(), QStringLiteral("HK0042A"));
    auto *step = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(tours.maat->current_step());
    ASSERT_TRUE(step);
    QQuickItem *framed = step->parentItem();
    // The step sits somewhere inside the item it explains, so the search climbs the parents until
    // it meets the slave selector, and from there on to the card around it.
    while (framed && framed->objectName() != QLatin1String("slave_list"))
        framed = framed->parentItem();
    ASSERT_TRUE(framed) << "the step is not on a slave-arm selector";
    QQuickItem *card = framed;
    while (card && card->objectName() != QLatin1String("ControllerSetup"))
        card = card->parentItem();
    ASSERT_TRUE(card);
    // The card's controller object ties the QML item to a master arm, which shows that the step
    // landed on the new card and not on a similar one.
    auto *setup = qobject_cast<ControllerSetup *>(card->property("controller").value<QObject *>());
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->master_arm(), arm) << "the step frames another master arm's card";
    EXPECT_TRUE(framed->isVisible());
    // The focus area is compared in scene coordinates, so the selector's own rectangle is mapped
    // there first. One pixel of tolerance allows for rounding.
    const QRectF on_screen = framed->mapRectToScene(QRectF(0, 0, framed->width(), framed->height()));
    EXPECT_NEAR(step->focus_area().left(), on_screen.left(), 1);
    EXPECT_NEAR(step->focus_area().top(), on_screen.top(), 1);
    EXPECT_NEAR(step->focus_area().width(), on_screen.width(), 1);
    run_for(300ms);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("prompt_autoconnect_tour.png"))));

    // Next on the step's panel: the last step, so the tour ends.
    QQuickItem *next = nullptr;
    // A std::function is used because the lambda has to call itself by name. The whole item tree
    // is walked, and if several visible buttons match, the last one found is kept.
    std::function<void(QQuickItem *)> find = [&](QQuickItem *i) {
        if (i->objectName() == QLatin1String("tutorial_next") && i->isVisible())
            next = i;
        for (QQuickItem *c : i->childItems())
            find(c);
    };
    find(window.contentItem());
    ASSERT_TRUE(next) << "the step has no Next button";
    // The centre of the button is mapped to the scene, which fits the window's coordinates because
    // the click is sent to the window.
    QTest::mouseClick(&window, Qt::LeftButton, {}, next->mapToScene({next->width() / 2, next->height() / 2}).toPoint());
    EXPECT_TRUE(run_until([&] { return !tours.maat->running(); }, 5s));
    EXPECT_EQ(hc_asyncio::exit_status(0), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// Each prompt in the help panel's entry stack, drawn under the test display without a QML warning
// and kept in test_artifacts/.
TEST_F(MasterArmPromptTest, EveryPromptIsDrawnInTheHelpStack)
{
    hudpanels::register_types();
    hudpanels_modules::register_panels();
    zvstyle_v3::qmltest::WarningRecorder warnings;
    master->ma_base->default_pause_mode = POSITION_HOLD;
    prompts = std::make_unique<MasterArmPromptMaster>();
    prompts->start();
    ASSERT_TRUE(run_until([&] { return shown(prompts->prompt_of(master.get())); }, 10s));

    MADetectionPrompt detection(QStringLiteral("HK0042A"), QStringLiteral("/dev/ttyUSB0"));
    // Shown directly and not through start(), so the picture needs neither an adapter nor a port
    // scan.
    detection.show();
    ProductMorvic7 morvic;
    morvic.name = QStringLiteral("Morvic 7");
    morvic.stop_runtime_loops();
    for (int i : {1, 2, 3})
        morvic.hm_joints()[size_t(i)]->mode = int(to_int(Mode::PASSIVE));
    // Three passive joints together with a base in standby are the state in which the passive
    // prompt is expected to show itself; unlike the other two, it is started and has to decide by
    // its own check.
    morvic.hm_base_zo2().mode = int(to_int(Mode::STANDBY));
    PassivePrompt passive(&morvic);
    passive.start();
    FactoryPrompt factory(&morvic);
    factory.show();
    ASSERT_TRUE(run_until([&] { return shown(&passive); }, 10s));

    HelpLayoutPanel *stack = HelpLayoutPanel::instance();
    stack->set_stack_height(960);
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(460, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("hudpanels/modules/help_panels/HelpLayoutPanel.qml"))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(stack)}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    // The item begins at 10 and is 440 by 980, so it ends at 450 and 990, which leaves a margin of
    // 10 on every side of the 460 by 1000 window.
    item->setPosition({10, 10});
    item->setSize({440, 980});
    // Gives the layout and any running animation time to settle before the picture is taken.
    run_for(800ms);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("prompts_in_help_stack.png"))));

    // The override's confirmation while a kinematics engine boots, over the window.
    morvic.hm_base_zo2().mode.reset();
    morvic.hm_base_708().mode = int(to_int(Mode::STANDBY));
    // The dialog is opened only after the prompt has noticed the changed modes, so that the
    // picture shows the confirmation for the booting state.
    ASSERT_TRUE(run_until([&] { return passive.help_label() == PassivePrompt::BOOTING_TEXT; }, 10s));
    passive.open_modal_override();
    run_for(500ms);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("prompt_override_dialog.png"))));
    passive.cancel_override();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    // The QML tree is destroyed before the product is removed, so no binding is left to react to
    // the removal. The warnings were checked before this, so they cover drawing and not the
    // teardown.
    root.reset();
    morvic.remove_self();
}
