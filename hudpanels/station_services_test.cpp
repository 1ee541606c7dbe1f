// The devices and controllers lists on the station's own products: every live product with its
// type and class in creation order (and the menus reading those names right), "New" making a
// ProductVelto5 under a free name that the station keeps and saves, and the controllers list
// giving the serial master arms before the USB HID ones.
#include "hudpanels/station_services.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/loadsave.h"
#include "built_arm_configurations.h"
#include "devicemanager/devicemanager.h"
#include "fake_hid.h"
#include "hc_logging.h"
#include "hudpanels/settings_menus.h"
#include "log_capture.h"
#include "product_test_fixture.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_velto.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

struct Listed {
    QString name;
    QString product_type;
    QString class_name;
    bool operator==(const Listed &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Listed &l)
{
    return out << "{" << l.name.toStdString() << ", " << l.product_type.toStdString() << ", "
               << l.class_name.toStdString() << "}";
}

struct Tab {
    QString text;
    QString image;
    bool operator==(const Tab &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Tab &t)
{
    return out << "{" << t.text.toStdString() << ", " << t.image.toStdString() << "}";
}

std::vector<Tab> tabs(const MenuList &list)
{
    std::vector<Tab> out;
    for (MenuItem *item : list.items())
        out.push_back({item->text(), item->image()});
    return out;
}

class StationListsTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        home = std::make_unique<TempHome>();
        use_built_arm_configurations();
        register_product_classes();
        if (!SelectedDeviceManager::instance)
            selection = std::make_unique<SelectedDeviceManager>();
        owner = std::make_unique<QObject>();
    }
    void destroy_products() override
    {
        hid_arms.clear();
        made.clear();
        owner.reset();
        manager.reset();
        selection.reset();
        home.reset();
        use_built_arm_configurations();
    }

    HSProduct &make(const char *class_name, const QString &name = {})
    {
        made.push_back(ProductClass::find(QString::fromLatin1(class_name))->create());
        if (!name.isEmpty())
            made.back()->name = name;
        return *made.back();
    }
    HIDMasterArm &make_hid(const QString &name)
    {
        if (!manager)
            manager = std::make_unique<ConnectionManager>();
        HIDMasterArm::Options o;
        o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
        o.start_threads = false;
        o.manager = manager.get();
        hid_arms.push_back(std::make_unique<HIDMasterArm>(std::move(o)));
        hid_arms.back()->set_name(name);
        return *hid_arms.back();
    }
    // (name, class) of every product in the saved products file, in its order.
    static std::vector<std::pair<std::string, std::string>> saved_products()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &entry : loadsave::get_settings_object(USER_DEVICES_FILENAME).value_or(loadsave::Json::array()))
            out.emplace_back(entry.value("name", ""), entry.value("device_type", ""));
        return out;
    }
    static std::vector<Listed> listed(const MainScreenServices &services)
    {
        std::vector<Listed> out;
        for (const ProductEntry &e : services.products()) {
            EXPECT_EQ(e.name, qobject_cast<HSProduct *>(e.product)->product_name());
            out.push_back({e.name, e.product_type, e.class_name});
        }
        return out;
    }

    std::unique_ptr<TempHome> home;
    std::unique_ptr<SelectedDeviceManager> selection;
    std::unique_ptr<ConnectionManager> manager;
    std::vector<std::unique_ptr<HSProduct>> made;
    std::vector<std::unique_ptr<HIDMasterArm>> hid_arms;
    // What the station's menus make belongs here.
    std::unique_ptr<QObject> owner;
};

TEST_F(StationListsTest, EveryProductIsListedInCreationOrderWithItsTypeAndClass)
{
    // Made in an order that is neither the type lists' nor the classes'.
    make("ProductMorvic7", "Arm B");
    make("ProductHL");
    make("MasterArm");
    HSProduct &velto = make("ProductVelto5", "Arm A");
    // The tilt camera is an arm of no line: it is listed as an alternative product.
    make("ProductHN2");
    HSProduct &grabber = make("ProductVeltoGrabber", "Grabber");
    const MainScreenServices services = station_services(owner.get());

    EXPECT_EQ(listed(services), (std::vector<Listed>{
                                    {"Arm B", "HS2_ACTUATOR", "ProductMorvic7"},
                                    {"HALCYRA LIGHT", "ALTERNATIVE", "ProductHL"},
                                    {"Master Arm 0", "CONTROL_PASSTHROUGH", "MasterArm"},
                                    {"Arm A", "HS1_ACTUATOR", "ProductVelto5"},
                                    {"Camera", "ALTERNATIVE", "ProductHN2"},
                                    {"Grabber", "HS1_ACTUATOR", "ProductVeltoGrabber"},
                                }));

    // The devices list reads those names: arms and alternatives get tabs, the master arm none,
    // each with the image of its kind.
    DevicesTabPanel devices(std::make_shared<MainScreenServices>(services));
    EXPECT_EQ(tabs(devices), (std::vector<Tab>{
                                 {"Arm B", menu_images::DEVICE_B},
                                 {"HALCYRA LIGHT", menu_images::LIGHT},
                                 {"Arm A", menu_images::DEVICE_A},
                                 {"Camera", menu_images::CAMERA},
                                 {"Grabber", menu_images::DEVICE_A},
                             }));

    // A renamed product shows its new name; a removed one is no longer listed.
    velto.name = QStringLiteral("Renamed");
    grabber.remove_self();
    const std::vector<Listed> now = listed(services);
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now[3], (Listed{"Renamed", "HS1_ACTUATOR", "ProductVelto5"}));
    devices.update_icons_and_names();
    EXPECT_EQ(devices.items()[2]->text(), "Renamed");
}

TEST_F(StationListsTest, NewDeviceIsAVelto5UnderAFreeNameThatTheStationKeepsAndSaves)
{
    make("ProductVelto5", "Manipulator 0");
    make("ProductMorvic7", "Manipulator 2");
    // Only arms take names: a light of that name does not.
    make("ProductHL", "Manipulator 1");
    DevicesTabPanel devices(std::make_shared<MainScreenServices>(station_services(owner.get())));
    const size_t before = HSProduct::instances().size();
    HSProduct *selected = SelectedDeviceManager::instance->selected();
    ASSERT_NE(selected, nullptr);

    devices.add_new_product();
    devices.add_new_product();

    const auto &all = HSProduct::instances();
    ASSERT_EQ(all.size(), before + 2);
    const struct {
        HSProduct *product;
        const char *name;
    } expected[] = {{all[before], "Manipulator 1"}, {all[before + 1], "Manipulator 3"}};
    for (const auto &e : expected) {
        EXPECT_NE(dynamic_cast<ProductVelto5 *>(e.product), nullptr) << e.name;
        EXPECT_EQ(e.product->product_name(), e.name);
        EXPECT_EQ(e.product->parent(), owner.get()) << "the station holds what the menu made";
        EXPECT_EQ(e.product->connection(), CommConnection::connections().front()) << "a new arm has no port yet";
    }
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), selected) << "a new device leaves the selection alone";
    EXPECT_EQ(tabs(devices), (std::vector<Tab>{{"Manipulator 0", menu_images::DEVICE_A},
                                               {"Manipulator 2", menu_images::DEVICE_B},
                                               {"Manipulator 1", menu_images::LIGHT},
                                               {"Manipulator 1", menu_images::DEVICE_A},
                                               {"Manipulator 3", menu_images::DEVICE_A}}));
    // Saved at once: a restart finds them.
    EXPECT_EQ(saved_products(), (std::vector<std::pair<std::string, std::string>>{{"Manipulator 0", "ProductVelto5"},
                                                                                {"Manipulator 2", "ProductMorvic7"},
                                                                                {"Manipulator 1", "ProductHL"},
                                                                                {"Manipulator 1", "ProductVelto5"},
                                                                                {"Manipulator 3", "ProductVelto5"}}));

    // The station's products go with their owner, and their tabs with them.
    owner.reset();
    EXPECT_EQ(HSProduct::instances().size(), before);
    EXPECT_EQ(devices.items().size(), 3);
}

TEST_F(StationListsTest, NewDeviceThatCannotBeBuiltLeavesTheListAsItWasAndSaysWhy)
{
    LogCapture log(getLogger("hudpanels.station_services"));
    arm_configuration_file::set_path(QString::fromStdString((home->home() / "missing.json").string()));
    DevicesTabPanel devices(std::make_shared<MainScreenServices>(station_services(owner.get())));
    devices.add_new_product();
    EXPECT_TRUE(HSProduct::instances().empty());
    EXPECT_TRUE(devices.items().isEmpty());
    EXPECT_TRUE(saved_products().empty()) << "nothing was made, so nothing is saved";
    const auto errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Arm config not found"), std::string::npos) << errors[0];

    // Without an owner the station makes nothing it could not keep.
    use_built_arm_configurations();
    const MainScreenServices unowned = station_services();
    EXPECT_FALSE(unowned.make_default_arm);
    EXPECT_FALSE(unowned.make_master_arm);
}

TEST_F(StationListsTest, ControllersListSerialMasterArmsBeforeUsbHidOnesAndNewMakesASerialOne)
{
    make_hid("HID arm");
    make("MasterArm");
    make("MasterArm", "Left hand");
    MainScreenServices services = station_services(owner.get());

    std::vector<Listed> controllers;
    for (const ControllerEntry &c : services.controllers())
        controllers.push_back({c.name, c.type, c.controller->metaObject()->className()});
    EXPECT_EQ(controllers, (std::vector<Listed>{{"Master Arm 0", "Master Arm", "MasterArm"},
                                                {"Left hand", "Master Arm", "MasterArm"},
                                                {"HID arm", "HID Master Arm", "HIDMasterArm"}}));

    services.windows = false;
    ControllerTabPanel list(std::make_shared<MainScreenServices>(services));
    list.add_new_controller();
    ASSERT_EQ(MasterArm::instances().size(), 3u);
    MasterArm *made_now = MasterArm::instances().back();
    EXPECT_EQ(made_now->parent(), owner.get());
    const auto saved = saved_products();
    EXPECT_NE(std::find(saved.begin(), saved.end(), std::pair<std::string, std::string>{"Master Arm 2", "MasterArm"}),
              saved.end());
    EXPECT_EQ(tabs(list), (std::vector<Tab>{{"Gamepad", menu_images::GAMEPAD},
                                            {"Master Arm 0", menu_images::MASTER_ARM},
                                            {"Left hand", menu_images::MASTER_ARM},
                                            {"HID arm", menu_images::MASTER_ARM},
                                            {"Master Arm 2", menu_images::MASTER_ARM}}));
}

} // namespace

namespace {

// The station's emergency stop reaches every master arm of either kind, paired or not; releasing
// gives back only its own holds, and each master arm still waits for its operator.
TEST_F(StationListsTest, TheStopHoldsEveryMasterArmOfEitherKindAndReleasingLeavesThemWaitingForTheirOperators)
{
    auto &velto = dynamic_cast<ProductArm &>(make("ProductVelto5", "Driven by USB"));
    HIDMasterArm &hid = make_hid("HID arm");
    HIDMasterArm &spare_hid = make_hid("Spare HID arm");
    hid.set_target_product(&velto);
    auto &serial = dynamic_cast<MasterArm &>(make("MasterArm"));
    ASSERT_EQ(velto.paired_master_arm(), &hid);
    HoldSwitch::Hold tool = serial.hold_stop("factory tool");

    MainScreenServices services = station_services(owner.get());
    ASSERT_TRUE(services.hold_master_arms);
    {
        std::vector<HoldSwitch::Hold> holds = services.hold_master_arms();
        EXPECT_EQ(holds.size(), 3u);
        for (MasterArmLink *link : std::initializer_list<MasterArmLink *>{&hid, &spare_hid, &serial})
            EXPECT_TRUE(link->stopped());
        EXPECT_TRUE(hid.waiting_for_operator());
        EXPECT_TRUE(serial.waiting_for_operator());
    }
    // Released: the USB arms may drive once their operators press a button; the serial one waits
    // for its operator and still for the tool.
    EXPECT_FALSE(hid.stopped());
    EXPECT_FALSE(hid.masterarm_is_active());
    EXPECT_TRUE(hid.waiting_for_operator());
    serial.resume();
    EXPECT_TRUE(serial.stopped()) << "the tool's hold is not the stop's to give back";
    tool.release();
    EXPECT_FALSE(serial.stopped());
}

} // namespace
