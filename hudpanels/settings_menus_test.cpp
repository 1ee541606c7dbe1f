// The settings menus as models: item order, images and help markers, the platform's "Camera",
// the arm name table, panels made on first press (and nothing for panels not built yet), and the
// one-item-down rule.
#include "hudpanels/settings_menus.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "hc_logging.h"
#include "hudpanels/panel_registry.h"
#include "log_capture.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    QString text;
    QString image;
    QString help_name;
    QString help_text;
    QStringList tutorial;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Row &r)
{
    return out << r.text.toStdString() << " | " << r.image.toStdString() << " | " << r.help_name.toStdString();
}

std::vector<Row> rows(const MenuList &list)
{
    std::vector<Row> out;
    for (MenuItem *item : list.items())
        out.push_back({item->text(), item->image(), item->help_name(), item->help_text(), item->tutorial_steps()});
    return out;
}

QStringList texts(const MenuList &list)
{
    QStringList out;
    for (MenuItem *item : list.items())
        out << item->text();
    return out;
}

TEST(ArmNames, TheFirstFreeDefaultNameAndAlwaysADistinctOne)
{
    const struct {
        QStringList taken;
        QString expected;
    } cases[] = {
        {{}, "Manipulator 0"},
        {{"Manipulator 0", "Manipulator 2"}, "Manipulator 1"},
        {{"Manipulator 1"}, "Manipulator 0"},
        {{"Manipulator 0", "Manipulator 1", "Manipulator 2", "Manipulator 3", "Manipulator 4", "Manipulator 5",
          "Manipulator 6"},
         "Manipulator 7"},
        // Every default name taken: the new arm still gets a name of its own.
        {{"Manipulator 0", "Manipulator 1", "Manipulator 2", "Manipulator 3", "Manipulator 4", "Manipulator 5",
          "Manipulator 6", "Manipulator 7"},
         "Manipulator 8"},
        {{"Manipulator 0", "Manipulator 1", "Manipulator 2", "Manipulator 3", "Manipulator 4", "Manipulator 5",
          "Manipulator 6", "Manipulator 7", "Manipulator 8", "Arm"},
         "Manipulator 9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(new_manipulator_name(c.taken), c.expected) << c.taken.join(", ").toStdString();
}

TEST(ToolsMenu, ItemsInOrderWithTheirImagesHelpAndTutorialsAndCameraOnlyOnWindows)
{
    qt_test_app();
    const Row datalogger{"Datalogger", "Graphics/Datalogger-68x68px.png", "Datalogger Configuration Tool",
                         "[b]Show/Hide the datalogging options[/b]", {"DataloggerOnboardingTutorial"}};
    const Row camera{"Camera", "Graphics/Camera-68x68px.png", "Camera Streaming", "[b]Show/Hide the camera streaming tool[/b]",
                     {"CameraStreamOnboardingTutorial"}};
    const Row ft{"FT Sensor", "Graphics/Force-68x68px.png", "Force Torque Sensor", "[b]Show/Hide the force torque sensor tool[/b]",
                 {"ForceTorqueOnboardingTutorial"}};
    const Row health{"Health", "Graphics/Health-68x68px.png", "Health Panel", "[b]Show/Hide the health panel[/b]",
                     {"HealthPanelOnboardingTutorial"}};
    const Row update{"Update", "Graphics/Update-68x68px.png", "Halcyra Control Online Update Tool",
                     "[b]Show/Hide the Halcyra Control update tool[/b]", {"UpdateOnboardingTutorial"}};
    const Row about{"About", "Graphics/About-68x68px.png", "About Panel", "[b]Show/Hide the about panel[/b]", {}};

    auto linux_services = std::make_shared<MainScreenServices>();
    linux_services->windows = false;
    EXPECT_EQ(rows(ToolsTabPanel(linux_services)), (std::vector<Row>{datalogger, ft, health, update, about}));
    auto windows_services = std::make_shared<MainScreenServices>();
    windows_services->windows = true;
    EXPECT_EQ(rows(ToolsTabPanel(windows_services)), (std::vector<Row>{datalogger, camera, ft, health, update, about}));
}

TEST(DisplayAndControllerMenus, ItemsInOrderWithTheirImages)
{
    qt_test_app();
    EXPECT_EQ(rows(DisplayTabPanel()),
              (std::vector<Row>{{"General", "Graphics/General-68x68px.png", "General Display Settings",
                                 "[b]Show/Hide the general display settings[/b]", {}},
                                {"3D Views", "Graphics/3D view-68x68px.png", "3D View Settings",
                                 "[b]Show/Hide the 3D view settings[/b]", {}}}));

    QObject master_a, hid;
    for (bool windows : {false, true}) {
        auto services = std::make_shared<MainScreenServices>();
        services->windows = windows;
        services->controllers = [&] {
            return std::vector<ControllerEntry>{{&master_a, "Master Arm 0", "Master Arm"}, {&hid, "HID Master Arm 0", "HID Master Arm"}};
        };
        ControllerTabPanel controllers(services);
        QStringList expected{"Gamepad"};
        if (windows)
            expected << "Spacemouse" << "Keyboard";
        expected << "Master Arm 0" << "HID Master Arm 0";
        EXPECT_EQ(texts(controllers), expected);
        QStringList images;
        for (MenuItem *item : controllers.items())
            images << item->image();
        QStringList expected_images{"Graphics/Gamepad-68x68px.png"};
        if (windows)
            expected_images << "Graphics/Spacemouse-68x68px.png" << "Graphics/Keyboard-68x68px.png";
        expected_images << "Graphics/Marster arm-68x68px.png" << "Graphics/Marster arm-68x68px.png";
        EXPECT_EQ(images, expected_images);
        // A controller that has a tab gets no second one.
        EXPECT_EQ(controllers.create_controller_tab("Master Arm", &master_a), nullptr);
        EXPECT_EQ(controllers.items().size(), expected.size());
        EXPECT_EQ(controllers.new_button()->help_name, "Add New Controller");
        EXPECT_EQ(controllers.new_button()->tutorial_steps, QStringList{"ControlMenuMASetupTutorial"});
    }
}

TEST(SettingsMenu, FiveMenusInOrder)
{
    qt_test_app();
    HUDSettingsTabPanel settings(std::make_shared<MainScreenServices>());
    QStringList ids;
    for (MenuItem *item : settings.items())
        ids << item->id();
    EXPECT_EQ(ids, (QStringList{"port", "device", "controller", "tools", "display"}));
    EXPECT_EQ(settings.item("tools")->target_widget(), settings.tools());
    EXPECT_EQ(settings.item("port")->target_layout(), "hudpanels/ConnectionsLayout.qml");
}

class DevicesMenu : public ::testing::Test {
protected:
    DevicesMenu()
    {
        qt_test_app();
        services->products = [this] { return products; };
        services->make_default_arm = [this](const QString &name) {
            made.push_back(std::make_unique<QObject>());
            products.push_back({made.back().get(), name, "HS1_ACTUATOR", "ProductVelto5"});
            return made.back().get();
        };
    }
    std::vector<std::unique_ptr<QObject>> made;
    std::vector<ProductEntry> products;
    SharedServices services = std::make_shared<MainScreenServices>();
};

TEST_F(DevicesMenu, ListsArmsAndAlternativesWithTheirKindsImage)
{
    QObject a, b, camera, light, hub, master;
    products = {{&a, "Arm A", "HS1_ACTUATOR", "ProductVelto5"},
                {&b, "Arm B", "HS2_ACTUATOR", "ProductMorvic7"},
                {&camera, "Tilt", "ALTERNATIVE", "ProductHN2"},
                {&light, "Lamp", "ALTERNATIVE", "ProductHL"},
                {&hub, "Hub", "ALTERNATIVE", "ProductMorvicHub"},
                {&master, "Master Arm 0", "CONTROL_PASSTHROUGH", "MasterArm"}};
    DevicesTabPanel devices(services);
    EXPECT_EQ(rows(devices), (std::vector<Row>{{"Arm A", "Graphics/DeviceA-68x68px.png", "", "", {}},
                                               {"Arm B", "Graphics/DeviceB-68x68px.png", "", "", {}},
                                               {"Tilt", "Graphics/Camera-68x68px.png", "", "", {}},
                                               {"Lamp", "Graphics/Light on inactive-84x84px.png", "", "", {}},
                                               {"Hub", "Graphics/Light on inactive-84x84px.png", "", "", {}}}));
    EXPECT_EQ(devices.new_button()->help_text, "[b]Add a new device.[/b]\n\n Press this to add an arm.");
}

TEST_F(DevicesMenu, NewArmsTakeTheFreeDefaultNamesAndNeverRepeatOne)
{
    QObject zero, two;
    products = {{&zero, "Manipulator 0", "HS1_ACTUATOR", "ProductVelto5"},
                {&two, "Manipulator 2", "HS2_ACTUATOR", "ProductMorvic7"}};
    DevicesTabPanel devices(services);
    devices.press_new();
    EXPECT_EQ(texts(devices), (QStringList{"Manipulator 0", "Manipulator 2", "Manipulator 1"}));
    for (int i = 0; i < 7; ++i)
        devices.press_new();
    QStringList names = texts(devices);
    EXPECT_EQ(names.size(), 10);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 10) << texts(devices).join(", ").toStdString();
    EXPECT_TRUE(names.contains("Manipulator 9"));
    // A product that goes takes its tab with it; few enough tabs scroll the list back up.
    int scrolled = 0;
    QObject::connect(&devices, &MenuList::scroll_to_top, [&] { ++scrolled; });
    made.front().reset();
    EXPECT_EQ(devices.items().size(), 9);
    EXPECT_EQ(scrolled, 0);
}

TEST(PortsMenu, OneTabPerRealConnectionAndNewOnesGetTheirs)
{
    qt_test_app();
    CommConnection fallback;
    fallback.name = "NONE";
    CommConnection serial;
    serial.name = "Serial 1";
    CommConnection simulated;
    simulated.set_type(CommType::SIMULATOR);
    ConnectionsTabPanel ports;
    EXPECT_EQ(texts(ports), QStringList{"Serial 1"});
    EXPECT_EQ(ports.create_connection_tab(&serial), nullptr);
    EXPECT_EQ(ports.items().size(), 1);
    ports.press_new();
    ASSERT_EQ(ports.items().size(), 2);
    CommConnection *added = ports.connection_of(ports.items().back());
    ASSERT_TRUE(added);
    EXPECT_EQ(ports.items().back()->text(), added->name);
    delete added;
    EXPECT_EQ(texts(ports), QStringList{"Serial 1"});
    EXPECT_EQ(ports.new_button()->tutorial_steps, (QStringList{"PortsMenuMASetupTutorial", "PortsMenuDeviceSetupTutorial"}));
}

TEST(MenuItems, PanelsAreMadeOnFirstPressAndKeptAndUnbuiltOnesShowNothing)
{
    qt_test_app();
    LogCapture log(getLogger("hudpanels.panel_registry"));
    int made = 0;
    panel_registry::register_panel("HealthPanel", "hudpanels/modules/HealthPanel.qml", [&](const QVariantList &) {
        ++made;
        return new QObject;
    });
    auto services = std::make_shared<MainScreenServices>();
    ToolsTabPanel tools(services);
    tools.set_on_screen(true);
    MenuItem *health = tools.item("health");
    MenuItem *ft = tools.item("ft_sensor");
    MenuItem *datalogger = tools.item("datalogger");

    health->set_down(true);
    health->set_down(true);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(tools.shown_items(), QList<MenuItem *>{health});
    QObject *panel = health->target_widget();
    // Another item going down releases the first: never two down in one list.
    ft->set_down(true);
    EXPECT_FALSE(health->down());
    EXPECT_TRUE(ft->down());
    EXPECT_TRUE(tools.shown_items().isEmpty()); // the force-torque panel is not built: nothing shows
    // ... and says so once, however often it is pressed.
    ft->set_down(false);
    ft->set_down(true);
    const auto missing = log.warnings();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing.front().find("FTSensorPanel"), std::string::npos) << missing.front();
    // No data logger: that item has no panel either.
    datalogger->set_down(true);
    EXPECT_EQ(datalogger->target_widget(), nullptr);
    datalogger->set_down(false);
    // The hook is filled in after the menu was made (as the data-logger part does): the item
    // made from the shared services sees it.
    DataLogging logger;
    services->first_datalogger = [&logger] { return &logger; };
    panel_registry::register_panel("DataloggerSetup", "hudpanels/modules/DataloggerSetup.qml", [](const QVariantList &args) {
        auto *panel = new QObject;
        panel->setProperty("logger", args.value(0));
        return panel;
    });
    datalogger->set_down(true);
    ASSERT_TRUE(datalogger->target_widget());
    EXPECT_EQ(datalogger->target_widget()->property("logger").value<void *>(), static_cast<void *>(&logger));
    panel_registry::unregister_panel("DataloggerSetup");
    health->set_down(true);
    EXPECT_EQ(health->target_widget(), panel);
    EXPECT_EQ(made, 1);
    // Taken off the screen, the list closes everything.
    tools.set_on_screen(false);
    EXPECT_FALSE(health->down());
    EXPECT_TRUE(tools.shown_items().isEmpty());
    panel_registry::unregister_panel("HealthPanel");
}

} // namespace
