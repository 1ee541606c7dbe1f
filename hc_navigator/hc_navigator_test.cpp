// The navigator drives the menu models from a closed main screen, as the tutorials, prompts and
// dialogs do, with nothing on screen.
#include "hc_navigator/hc_navigator.h"

#include "global_settings.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/settings_menus.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

class NavigatorTest : public ::testing::Test {
protected:
    NavigatorTest()
    {
        qt_test_app();
        // The callbacks capture the fixture, so they read the controllers and counters as they are
        // at the moment of the call.
        services.controllers = [this] { return controllers; };
        services.make_master_arm = [this] {
            made.push_back(std::make_unique<QObject>());
            // `made` owns the object and the entry holds only its raw pointer. The number is the
            // list size before the push, so the first one is "Master Arm 0".
            controllers.push_back({made.back().get(), QStringLiteral("Master Arm %1").arg(controllers.size()), "Master Arm"});
            return controllers.back();
        };
        services.open_status_tab = [this] { ++status_tabs; };
        screen = std::make_unique<HCMainBackgroundWidget>(services, &settings);
        navigator = std::make_unique<HCNavigator>(screen.get());
    }
    // Null until a settings menu has been opened for the first time, so a test must open one
    // before it follows this pointer.
    HUDSettingsTabPanel *settings_panel() const { return screen->hud_settings()->settings_panel(); }

    TempHome home;
    GlobalSettings settings;
    std::vector<std::unique_ptr<QObject>> made;
    std::vector<ControllerEntry> controllers;
    int status_tabs = 0;
    MainScreenServices services;
    std::unique_ptr<HCMainBackgroundWidget> screen;
    std::unique_ptr<HCNavigator> navigator;
};

// The second constructor has to throw and leave the first navigator registered as the instance.
TEST_F(NavigatorTest, OnlyOneNavigator)
{
    try {
        HCNavigator second(screen.get());
        FAIL() << "a second navigator was made";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "HC_Navigator instance already exists");
    }
    EXPECT_EQ(HCNavigator::instance(), navigator.get());
}

// A repeated open must not act as a toggle that closes the menu again.
TEST_F(NavigatorTest, OpenPortsTwiceShowsThePortsMenuOnce)
{
    navigator->open_ports();
    navigator->open_ports();
    EXPECT_EQ(screen->hud_settings()->button_state(), "down");
    EXPECT_TRUE(screen->hud_settings()->shown());
    EXPECT_EQ(settings_panel()->shown_items(), QList<MenuItem *>{navigator->hud_ports()});
    EXPECT_TRUE(settings_panel()->connections()->on_screen());
    // The item's own state is left as it was.
    EXPECT_FALSE(navigator->hud_ports()->down());
    navigator->open_devices(); // reset first: only the devices menu remains
    EXPECT_EQ(settings_panel()->shown_items(), QList<MenuItem *>{navigator->hud_device()});
    EXPECT_FALSE(settings_panel()->connections()->on_screen());
}

// The health item sits two menus deep, so one call has to open settings, then tools, then the
// item.
TEST_F(NavigatorTest, OpenHealthPanelFromClosedOpensSettingsToolsAndHealth)
{
    int made_panels = 0;
    // The lambda counts into a local by reference, so the panel is unregistered before the test
    // ends.
    panel_registry::register_panel("HealthPanel", "", [&](const QVariantList &) {
        ++made_panels;
        return new QObject;
    });
    navigator->open_health_panel();
    EXPECT_TRUE(screen->hud_settings()->shown());
    EXPECT_EQ(settings_panel()->shown_items(), QList<MenuItem *>{navigator->hud_tools()});
    ToolsTabPanel *tools = settings_panel()->tools();
    EXPECT_EQ(tools->shown_items(), QList<MenuItem *>{tools->item("health")});
    EXPECT_EQ(made_panels, 1);
    // One reset has to clear every level: the settings menu, its shown items and the items inside
    // tools.
    navigator->reset_to_default();
    EXPECT_FALSE(screen->hud_settings()->shown());
    EXPECT_TRUE(tools->shown_items().isEmpty());
    EXPECT_TRUE(settings_panel()->shown_items().isEmpty());
    panel_registry::unregister_panel("HealthPanel");
}

// With no tools menu yet, the call must neither make the item's panel nor build the settings panel
// as a side effect.
TEST_F(NavigatorTest, UpdateButtonStateBeforeTheToolsMenuDoesNothingAfterItOpensTheItem)
{
    int made_panels = 0;
    panel_registry::register_panel("SoftwareUpdateButton", "", [&](const QVariantList &) {
        ++made_panels;
        return new QObject;
    });
    navigator->change_update_button_state("down");
    EXPECT_EQ(made_panels, 0);
    EXPECT_FALSE(screen->hud_settings()->settings_panel());
    navigator->open_tools();
    navigator->change_update_button_state("down");
    MenuItem *update = settings_panel()->tools()->software_update_item();
    EXPECT_TRUE(update->panel_shown());
    navigator->change_update_button_state("normal");
    EXPECT_FALSE(update->panel_shown());
    panel_registry::unregister_panel("SoftwareUpdateButton");
}

TEST_F(NavigatorTest, ListsAndTheirNewActionsOnceOpened)
{
    EXPECT_THROW(navigator->add_controller(), std::runtime_error); // never opened
    navigator->open_controller();
    EXPECT_EQ(navigator->get_controller_list().size(), 1); // the gamepad
    navigator->add_controller();
    // Asserted rather than expected, because the lines below take back() of this list.
    ASSERT_EQ(navigator->get_controller_list().size(), 2);
    EXPECT_EQ(navigator->get_controller_list().back()->text(), "Master Arm 0");
    EXPECT_EQ(navigator->get_controller_list().back()->image(), "Graphics/Marster arm-68x68px.png");
    navigator->open_devices();
    EXPECT_TRUE(navigator->get_device_list().isEmpty());
    navigator->open_ports();
    // The number of ports at the start is not fixed by the test, so only the growth by one is
    // checked.
    const auto before = navigator->get_port_list().size();
    navigator->add_port();
    EXPECT_EQ(navigator->get_port_list().size(), before + 1);
}

// Nine presses leave factory mode off and the tenth turns it on; the menu is checked only after a
// further press.
TEST_F(NavigatorTest, OpenFactoryCountsAPressUntilUnlockedThenShowsTheMenu)
{
    for (int i = 0; i < 9; ++i)
        navigator->open_factory();
    EXPECT_FALSE(settings.factory_mode());
    navigator->open_factory();
    EXPECT_TRUE(settings.factory_mode());
    // Lets events queued by the unlocking run before the next press.
    QCoreApplication::processEvents();
    navigator->open_factory();
    EXPECT_TRUE(screen->hud_factory()->shown());
    navigator->open_settings(); // closes the factory menu
    EXPECT_FALSE(screen->hud_factory()->shown());
    EXPECT_TRUE(screen->hud_settings()->shown());
}

// The status tab is reached through the service callback, so the call count is the whole check.
TEST_F(NavigatorTest, StatusTabGoesToTheHelpPanel)
{
    navigator->open_status_tab();
    EXPECT_EQ(status_tabs, 1);
}

} // namespace
