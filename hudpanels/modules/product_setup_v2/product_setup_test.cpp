// The devices menu's product card on real arms through the real connection server child: type
// changes, the simulator switch, soft reset on a shared connection, removal, bad input, and
// pictures of the cards.
#include "hudpanels/modules/product_setup_v2/product_setup.h"
#include "manager/interactive_tutorial_manager.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "arm_link_fixture.h"
#include "controllers/gamepad_v4.h"
#include "devicemanager/devicemanager.h"
#include "gui_test_app.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/product_setup_modules/ethernet_settings_modules.h"
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"
#include "hudpanels/modules/product_setup_modules/module_swap.h"
#include "hudpanels/settings_menus.h"
#include "hudpanels/station_services.h"
#include "products/arm_simulation.h"
#include "simulator_mode_manager/simulator_mode_manager.h"
#include "temp_home.h"
#include "virtual_sdl_pad.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Kept as an int so that it compares directly with the packet_id of the packets that the bus has
// received.
const int SYSTEM_RESET = int(PacketID::SYSTEM_RESET);

// Each test puts real products on one shared UDP connection named "Bus", opens their cards through
// a real DevicesTabPanel, and then checks the products, the menu, the count of saves or the
// packets that arrived at the bus device. GuiAppFirst is the first base, so it is constructed
// before ArmLinkTest and before the members below; keep that order when adding a base.
class ProductSetupTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the link below builds on it. A fatal failure or a
        // skip in there returns only from the base's SetUp, so it has to be checked here before
        // going on.
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        hudpanels_modules::register_panels();
        // The cards carry the tours' steps on their fields.
        tutorials::register_types();
        // Replaces the process-wide save hook with a counter that reports success, so tests can
        // tell whether an action saved. The lambda holds this fixture's pointer, which is why
        // TearDown has to put a plain hook back before the fixture is destroyed.
        ProductSetupModule::saver() = [this] {
            ++saves;
            return true;
        };
        // Products are parented to this object, and the device manager is told about it before any
        // product exists, so a product made by a type change lands under the same owner.
        owner = std::make_unique<QObject>();
        DeviceManager::set_owner(owner.get());
        link = udp_handle(bus);
        link->name = QStringLiteral("Bus");
        auto services = std::make_shared<MainScreenServices>();
        // The menu asks for its products through this function instead of holding a list, so it
        // gets the entries as they are at the time of the call.
        services->products = [] { return product_entries(); };
        menu = std::make_unique<DevicesTabPanel>(services);
    }
    void TearDown() override
    {
        // The menu and its cards go first, while the products they point to still exist. After
        // that the products remove themselves, the event loop runs briefly for deletions that were
        // put off, and the owner deletes whatever children are left.
        menu.reset();
        for (HSProduct *p : HSProduct::instances())
            if (p->parent() == owner.get())
                p->remove_self();
        run_for(50ms);
        owner.reset();
        DeviceManager::set_owner(nullptr);
        DataLogging::delete_all();
        // Drops the lambda that captured this fixture; a save after the test would otherwise write
        // through a dangling pointer.
        ProductSetupModule::saver() = [] { return true; };
        ArmLinkTest::TearDown();
    }

    // A product as the station keeps it (owned by the device manager's owner), on the bus.
    HSProduct &product(const char *class_name, const QString &name)
    {
        // release() gives up the unique_ptr's ownership and setParent() on the next line hands it
        // to the owner. The returned reference is therefore good only until the product is removed
        // and deleted, or the owner goes.
        HSProduct *p = ProductClass::find(QString::fromLatin1(class_name))->create().release();
        p->setParent(owner.get());
        p->name.set(name);
        p->set_connection(link);
        return *p;
    }
    ProductSetup *card_for(HSProduct &p)
    {
        // The cast gives null if the menu made some other kind of panel, and callers that care
        // assert on it. Asking again for a product that already has a tab returns the same card.
        auto *card = qobject_cast<ProductSetup *>(menu->create_product_tab({&p, p.product_name(), {}, {}}));
        if (card)
            card->set_shown(true);
        return card;
    }
    std::vector<int> reset_ids() const
    {
        // Keeps repeats and the order of arrival, so a board that was reset twice shows up twice.
        // Clear bus.received before counting a second reset.
        std::vector<int> out;
        for (const auto &p : bus.received)
            if (p.packet_id == SYSTEM_RESET)
                out.push_back(p.device_id);
        return out;
    }
    // The card drawn under Xvfb, kept with the test's pictures.
    void picture(ProductSetup *card, const QString &file)
    {
        // The engine is declared before the window, the component and the item, so it is destroyed
        // after all of them.
        auto engine = zvstyle_v3::qmltest::make_engine();
        QQuickWindow window;
        window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window.resize(700, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Starts once the window is exposed, so the check at the end covers warnings from loading
        // and drawing the card, not from opening the window.
        zvstyle_v3::qmltest::WarningRecorder warnings;
        QQmlComponent component(engine.get(),
                                QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(ProductSetup::LAYOUT)));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The controller is passed as an initial property so that it is set before the card's
        // bindings are first evaluated; setting it after creation would let them run against a
        // null controller and log warnings.
        std::unique_ptr<QObject> made(component.createWithInitialProperties({{"controller", QVariant::fromValue(card)}}));
        auto *item = qobject_cast<QQuickItem *>(made.get());
        ASSERT_TRUE(item);
        // Puts the item into the window's scene, without which nothing of it would be drawn.
        // Ownership stays with the unique_ptr, which is destroyed before the window.
        item->setParentItem(window.contentItem());
        run_for(400ms);
        EXPECT_TRUE(window.grabWindow().save(test_artifact(file)));
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    std::unique_ptr<QObject> owner;
    // Declared after the owner so that it is also destroyed before it, the same order that
    // TearDown uses.
    std::unique_ptr<DevicesTabPanel> menu;
    int saves = 0;
};

} // namespace

TEST_F(ProductSetupTest, ATypeChangeMakesANewProductThatTakesTheOldOnesPlaceEverywhere)
{
    HSProduct &arm = product("ProductVelto5", QStringLiteral("Arm A"));
    ProductSetup *card = card_for(arm);
    ASSERT_TRUE(card);
    ASSERT_EQ(menu->product_icons().size(), 1);
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &arm);

    DataLogging *logger = DataLogging::create();
    logger->add_product(&arm);
    GamepadV4 gamepad({}, gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
    gamepad.load_default_mappings();
    VirtualSdlPad pad;
    ASSERT_FALSE(gamepad.mappings().empty());
    InputMapping *input = gamepad.mappings().front()->input_mappings().front();
    // A mapping drives arms only, so the product has to be cast; the cast gives null for a product
    // that is not an arm.
    input->set_product(dynamic_cast<ProductArm *>(&arm));
    ASSERT_EQ(input->product(), &arm);

    // A QPointer turns null when its object is deleted, which lets the test tell "removed but
    // still alive" from "gone".
    QPointer<HSProduct> old(&arm);
    const QString morvic7 = ProductSetup::type_text(*ProductClass::find(QStringLiteral("ProductMorvic7")));
    // set_type() turns down a text that the card does not offer, so this makes sure the change
    // below can happen at all.
    ASSERT_TRUE(card->product_class_list().contains(morvic7));
    card->set_type(morvic7);

    HSProduct *fresh = card->product();
    ASSERT_TRUE(fresh);
    ASSERT_NE(fresh, old.data());
    EXPECT_EQ(fresh->product_class().name(), QStringLiteral("ProductMorvic7"));
    EXPECT_EQ(fresh->product_name(), QStringLiteral("Arm A"));
    EXPECT_EQ(fresh->connection(), link);
    EXPECT_EQ(fresh->parent(), owner.get());
    EXPECT_EQ(card->product_type_str(), fresh->display_string());
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), fresh);
    EXPECT_EQ(input->product(), fresh) << "the gamepad mapping did not follow the new arm";
    EXPECT_TRUE(logger->lists(fresh));
    // Right after the change the old arm must still exist, already marked as removed and with its
    // callbacks cleared. That also means the new arm cannot merely have reused its address.
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->removed());
    EXPECT_FALSE(logger->lists(old));
    EXPECT_TRUE(old->permanent_callback_keys().empty());
    EXPECT_TRUE(old->heartbeat_callback_keys().empty());
    EXPECT_GE(saves, 1);

    // The old object goes later; its tab now belongs to the new product and stays.
    ASSERT_TRUE(run_until([&] { return !old; }, 5s));
    ASSERT_EQ(menu->product_icons().size(), 1);
    EXPECT_EQ(menu->product_icons().front()->text(), QStringLiteral("Arm A"));
    // Asking for the new product's tab gives back the existing card, which shows that the tab is
    // now filed under the new product and no second one is made.
    EXPECT_EQ(menu->create_product_tab({fresh, fresh->product_name(), {}, {}}), card);

    // To a light: the mapping drives nothing, and the card cannot expand.
    card->set_expanded(true);
    // Without this the last check would prove nothing: the card must be open before the change to
    // show that the change closed it.
    ASSERT_TRUE(card->expanded());
    card->set_type(ProductSetup::type_text(*ProductClass::find(QStringLiteral("ProductHL"))));
    EXPECT_EQ(card->product()->product_class().name(), QStringLiteral("ProductHL"));
    EXPECT_EQ(input->product(), nullptr);
    EXPECT_FALSE(card->expanded_enabled());
    EXPECT_FALSE(card->expanded());
}

TEST_F(ProductSetupTest, NamesConnectionsAndTypesThatDoNotFitChangeNothingAndSaySo)
{
    HSProduct &a = product("ProductVelto5", QStringLiteral("Arm A"));
    product("ProductVelto3", QStringLiteral("Arm B"));
    ProductSetup *card = card_for(a);

    // Two refusals in a row, a name that another product has and one of blanks only. Neither may
    // rename the arm or save, so the count is still 0 until the valid name makes it 1.
    card->set_product_name(QStringLiteral("Arm B"));
    EXPECT_EQ(a.product_name(), QStringLiteral("Arm A"));
    EXPECT_TRUE(card->note()->text().contains(QStringLiteral("Another product"))) << card->note()->text().toStdString();
    card->set_product_name(QStringLiteral("  "));
    EXPECT_EQ(a.product_name(), QStringLiteral("Arm A"));
    EXPECT_EQ(saves, 0);
    card->set_product_name(QStringLiteral("Arm C"));
    EXPECT_EQ(a.product_name(), QStringLiteral("Arm C"));
    EXPECT_EQ(saves, 1);

    card->set_port(QStringLiteral("No such connection"));
    EXPECT_EQ(a.connection(), link);
    EXPECT_TRUE(card->note()->text().contains(QStringLiteral("No such connection")));
    card->set_port(QStringLiteral("COM3"));
    EXPECT_EQ(a.connection(), com3);
    EXPECT_EQ(card->product_port_name(), QStringLiteral("COM3"));

    card->set_type(QStringLiteral("HX-0000 - Nothing"));
    EXPECT_EQ(card->product(), &a);
    EXPECT_TRUE(card->note()->text().contains(QStringLiteral("no product type")));

    // Outside factory mode the single rotates are not offered; a line keeps only its classes.
    const QString single = ProductSetup::type_text(*ProductClass::find(QStringLiteral("ProductMorvicSingleRotate")));
    EXPECT_FALSE(card->product_class_list().contains(single));
    // The text belongs to a real class, yet it is refused because the card is not offering it: a
    // type has to be among the current choices, not just exist.
    card->set_type(single);
    EXPECT_EQ(card->product(), &a);
    settings->set_factory_mode(true);
    // No refresh() comes before this, so the card has to follow the factory mode setting by
    // itself.
    EXPECT_TRUE(card->product_class_list().contains(single));
    settings->set_factory_mode(false);
    EXPECT_EQ(card->product_line_list().front(), ProductSetup::ALL_PRODUCTS);
    card->set_line(QStringLiteral("Halcyra Morvic"));
    // An empty list would let the loop below pass without checking a single type.
    ASSERT_FALSE(card->product_class_list().isEmpty());
    for (const QString &type : card->product_class_list())
        EXPECT_TRUE(type.startsWith(QStringLiteral("HM-"))) << type.toStdString();
}

TEST_F(ProductSetupTest, ASoftResetReachesOnlyThisProductsBoardsOnASharedConnection)
{
    HSProduct &a = product("ProductVelto5", QStringLiteral("Arm A"));
    HSProduct &b = product("ProductMorvic3", QStringLiteral("Arm B"));
    // The second arm gets known ids on the same connection. A reset that also went to 33, for
    // example, would add an entry to the list and break the comparison below.
    b.set_device_ids({33, 34, 35, 45});
    ProductSetup *card = card_for(a);
    card->soft_reset();
    ASSERT_TRUE(run_until([&] { return reset_ids().size() >= a.device_ids.size(); }, 10s));
    // The wait above ends as soon as enough resets are in; this extra time catches any surplus
    // ones that arrive later. The same pause after the second reset proves that exactly one packet
    // was sent.
    run_for(200ms);
    std::vector<int> got = reset_ids();
    // Both lists are sorted because the order in which the boards are reset does not matter here,
    // only which ones and how often.
    std::sort(got.begin(), got.end());
    std::vector<int> own = a.device_ids;
    std::sort(own.begin(), own.end());
    EXPECT_EQ(got, own) << "the reset reached boards of another product";

    // Alone on its connection, the product resets every board at once.
    b.remove_self();
    // Forgets the first round's resets, which would otherwise satisfy the next wait at once.
    bus.received.clear();
    card->soft_reset();
    ASSERT_TRUE(run_until([&] { return !reset_ids().empty(); }, 10s));
    run_for(200ms);
    EXPECT_EQ(reset_ids(), std::vector<int>{255});
}

TEST_F(ProductSetupTest, RemovingAProductTakesItsTabAndLeavesNoMappingOnIt)
{
    HSProduct &arm = product("ProductVelto5", QStringLiteral("Arm A"));
    ProductSetup *card = card_for(arm);
    GamepadV4 gamepad({}, gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
    gamepad.load_default_mappings();
    InputMapping *input = gamepad.mappings().front()->input_mappings().front();
    input->set_product(dynamic_cast<ProductArm *>(&arm));
    QPointer<HSProduct> going(&arm);

    card->remove_product();
    // Checked without running the event loop: the tab and the mapping must be gone when
    // remove_product() returns, while the product object itself is deleted later. The card is not
    // touched again after the removal.
    EXPECT_TRUE(menu->product_icons().isEmpty());
    EXPECT_EQ(input->product(), nullptr);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(run_until([&] { return !going; }, 5s));
}

TEST_F(ProductSetupTest, TheSimulatorSwitchMovesTheArmAndTheCardKeepsShowingItsRealConnection)
{
    // The manager's callback gets true to move the arms to simulation and false to bring them
    // back. It must exist before the card's switch is used and outlive the whole change.
    SimulatorModeManager manager([](bool simulate) { return switch_every_arm(simulate); }, settings.get());
    HSProduct &arm = product("ProductVelto5", QStringLiteral("Arm A"));
    ProductSetup *card = card_for(arm);
    card->set_simulator(true);
    // The switch finishes in the background, so the test waits first for the arm's connection to
    // change and then for the card to report it.
    ASSERT_TRUE(run_until([&] { return arm.connection() && arm.connection()->type() == CommType::SIMULATOR; }, 30s));
    ASSERT_TRUE(run_until([&] { return card->simulator_enabled(); }, 10s));
    card->refresh();
    // The arm is on the simulated connection by now, but the card still names the real one, and
    // the simulated one is not offered as a choice.
    EXPECT_EQ(card->product_port_name(), QStringLiteral("Bus"));
    EXPECT_FALSE(card->port_list().contains(arm.connection()->name));
    card->set_simulator(false);
    ASSERT_TRUE(run_until([&] { return arm.connection() == link; }, 30s));
    // Also waits until the manager is idle, so that it is not destroyed at the end of the test
    // with a switch still running.
    EXPECT_TRUE(run_until([&] { return !card->simulator_enabled() && !manager.busy(); }, 10s));
}

TEST_F(ProductSetupTest, CardsAreDrawnWithTheirModules)
{
    // A first-line and a second-line arm, expanded.
    HSProduct &velto = product("ProductVelto5", QStringLiteral("Velto arm"));
    ProductSetup *velto_card = card_for(velto);
    velto_card->set_expanded(true);
    picture(velto_card, QStringLiteral("product_setup_velto5_expanded.png"));

    // The three-function arm's base board answers its network values.
    const int ETH_PARAMETERS = int(PacketID::ETH_PARAMETERS);
    const int SOCKET_0 = int(PacketID::ETH_SOCKET_0_PARAMETERS);
    bus.keeps_writes = true;
    // The bus's memory is keyed by device id and packet id, not by product, so the arms added
    // later in this test read the same stored values where their ids match.
    bus.memory[{13, ETH_PARAMETERS}] = zvl_packet_values::encode_value(
        ETH_PARAMETERS, PacketValue::ints({2, 4, 6, 8, 10, 12, 10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1, 8, 8, 8, 8, 0}));
    // The bytes 0x1A and 0x0A are the port with the high byte first: 26 * 256 + 10 = 6666, the
    // text that the module is expected to show below.
    bus.memory[{13, SOCKET_0}] = zvl_packet_values::encode_value(SOCKET_0, PacketValue::ints({1, 0, 0x1A, 0x0A, 0, 0}));
    HSProduct &morvic = product("ProductMorvic3", QStringLiteral("Morvic arm"));
    ProductSetup *morvic_card = card_for(morvic);
    morvic_card->set_expanded(true);
    auto *ethernet = qobject_cast<EthernetSettingsBase *>(morvic_card->expanded_box()->module(QStringLiteral("EthernetSettings708Module")));
    ASSERT_TRUE(ethernet);
    // The values come in as replies from the bus, so the picture has to wait until the module has
    // been filled.
    ASSERT_TRUE(run_until([&] { return ethernet->base_port_str() == QStringLiteral("6666"); }, 10s));
    picture(morvic_card, QStringLiteral("product_setup_morvic3_ethernet.png"));

    // The seven-function arm's base board also stores its computer's address, and its accessory
    // port supplies 12 V.
    const int ETH_IP_ADDRESS = int(PacketID::ETH_IP_ADDRESS);
    const int ETH_PORT = int(PacketID::ETH_PORT);
    const int POWER_SUPPLY = int(PacketID::POWER_SUPPLY_PARAMETERS);
    bus.memory[{13, ETH_IP_ADDRESS}] = zvl_packet_values::encode_value(ETH_IP_ADDRESS, PacketValue::ints({10, 0, 0, 9}));
    bus.memory[{13, ETH_PORT}] = zvl_packet_values::encode_value(ETH_PORT, PacketValue::floats({5000.0f}));
    bus.memory[{12, POWER_SUPPLY}] = zvl_packet_values::encode_value(POWER_SUPPLY, PacketValue::floats({12.0f}));
    HSProduct &seven = product("ProductMorvic7", QStringLiteral("Morvic seven"));
    ProductSetup *seven_card = card_for(seven);
    seven_card->set_expanded(true);
    auto *seven_ethernet = qobject_cast<EthernetSettingsBase *>(seven_card->expanded_box()->module(QStringLiteral("EthernetSettingsModule")));
    ASSERT_TRUE(seven_ethernet);
    // Only the address is waited for; the port and the supply voltage are not checked here.
    ASSERT_TRUE(run_until([&] { return seven_ethernet->compute_ip_str() == QStringLiteral("10.0.0.9"); }, 10s));
    picture(seven_card, QStringLiteral("product_setup_morvic7_expanded.png"));

    // A module swap's status.
    HSProduct &x3 = product("ProductZezuzovI3", QStringLiteral("X3 arm"));
    ProductSetup *x3_card = card_for(x3);
    x3_card->set_expanded(true);
    auto *swap = qobject_cast<ModuleSwap *>(x3_card->expanded_box()->module(QStringLiteral("ModuleSwap")));
    ASSERT_TRUE(swap);
    swap->set_current_id(QStringLiteral("5"));
    swap->set_new_id(QStringLiteral("2"));
    // Runs the swap to its end, so the status is final when it is read. The current id of 5 is
    // refused, and the picture shows that message on the card.
    run_task(swap->swap());
    EXPECT_EQ(swap->status_msg(), ModuleSwap::CURRENT_INVALID);
    picture(x3_card, QStringLiteral("product_setup_module_swap_status.png"));

    // A light's card cannot expand.
    HSProduct &light = product("ProductHL", QStringLiteral("Light"));
    ProductSetup *light_card = card_for(light);
    light_card->set_expanded(true);
    EXPECT_FALSE(light_card->expanded());
    picture(light_card, QStringLiteral("product_setup_light.png"));
}
