// The HUD button lists: the settings menu shown and hidden, the help panel's saved state, the
// factory unlock (ten presses, the menu on the eleventh) and the factory menu's tools; the
// data-logging button; the feedback monitor following the selected product.
#include "hudpanels/hcmainbackgroundwidget.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/loadsave.h"
#include "products/hs_control_product.h"
#include "products/selected_device_manager.h"
#include "global_settings.h"
#include "hudpanels/settings_menus.h"
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/panel_registry.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One pass of processEvents handles what is already pending, and work it queues may need another
// pass. Three passes let such short chains finish, but a timer with a real delay is not waited
// for.
void next_frame()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Members are built in order and destroyed in reverse, so home is in place before settings is made
// and goes after it. A screen made in a test is a local there, so it is destroyed before settings
// and services, which it uses.
class MainScreenTest : public ::testing::Test {
protected:
    MainScreenTest() { qt_test_app(); }
    // Tests fill services before calling this, because the data-logging button takes its first
    // look at the loggers in its constructor. Variables captured by those callbacks are declared
    // before the screen, so they outlive it.
    std::unique_ptr<HCMainBackgroundWidget> make()
    {
        return std::make_unique<HCMainBackgroundWidget>(services, &settings);
    }
    TempHome home;
    GlobalSettings settings;
    MainScreenServices services;
};

TEST_F(MainScreenTest, SettingsButtonShowsTheMenuAndNormalClosesItWithEverythingItOpened)
{
    auto screen = make();
    HUDButtonListSettings *list = screen->hud_settings();
    // The menu does not exist until the first press; going down makes it.
    EXPECT_FALSE(list->settings_panel());
    list->set_button_state("down");
    ASSERT_TRUE(list->settings_panel());
    EXPECT_TRUE(list->shown());
    HUDSettingsTabPanel *panel = list->settings_panel();
    // Opens two levels, the tools menu and an item inside it, so that the close below has a nested
    // chain to undo.
    panel->item("tools")->set_down(true);
    EXPECT_TRUE(panel->tools()->on_screen());
    panel->tools()->item("about")->set_down(true);

    // One change at the top has to reach down through both levels: the item, the tools menu it
    // opened and the item inside that menu.
    list->set_button_state("normal");
    EXPECT_FALSE(list->shown());
    EXPECT_FALSE(panel->item("tools")->down());
    EXPECT_FALSE(panel->tools()->on_screen());
    EXPECT_FALSE(panel->tools()->item("about")->down());
    // Shown again: the same menu, made once.
    list->set_button_state("down");
    // The same pointer shows that hiding keeps the menu object rather than deleting and rebuilding
    // it.
    EXPECT_EQ(list->settings_panel(), panel);
}

// While locked, a press only counts: the list puts its own button back to normal. The tenth press
// turns factory mode on and makes the button visible without showing the menu, and the eleventh is
// the first to open it.
TEST_F(MainScreenTest, FactoryMenuUnlocksOnTheTenthPressAndOpensOnTheEleventh)
{
    auto screen = make();
    HUDButtonListFactory *factory = screen->hud_factory();
    // Flips the state as a toggle button would. During the locked phase it finds "normal" each
    // time, so all of those presses are changes to "down".
    const auto press = [&] {
        factory->set_button_state(factory->button_state() == "down" ? "normal" : "down");
        next_frame();
    };
    // Nine presses stay one short of UNLOCK_PRESSES, so neither the saved switch nor the button's
    // visibility may have changed yet.
    for (int i = 0; i < 9; ++i) {
        press();
        EXPECT_EQ(factory->button_state(), "normal") << "press " << i + 1;
    }
    EXPECT_FALSE(settings.factory_mode());
    EXPECT_FALSE(factory->initialised()); // the button is still invisible
    press();
    EXPECT_TRUE(settings.factory_mode());
    EXPECT_TRUE(factory->initialised()); // visible from the next frame on
    EXPECT_FALSE(factory->shown());
    // The counter does not stop or restart at the unlock: ten locked presses and this one give 11.
    press();
    EXPECT_EQ(factory->clicks(), 11);
    EXPECT_TRUE(factory->shown());
    ASSERT_TRUE(factory->factory_panel());
    EXPECT_EQ(factory->factory_panel(), HUDFactoryTabPanel::instance());
    // The button was left down by the eleventh press, so this one sends "normal" and takes the
    // menu away.
    press();
    EXPECT_FALSE(factory->shown());
}

TEST_F(MainScreenTest, FactoryModeSavedOnLoadsTheMenuAtOnceWithItsEighteenTools)
{
    // The settings object already exists at this point, so the list has to read the switch again
    // when the screen is made for the saved value to count.
    loadsave::save_settings(loadsave::Json(true), "default_factory_mode_setting.json");
    auto screen = make();
    next_frame();
    HUDButtonListFactory *factory = screen->hud_factory();
    EXPECT_TRUE(settings.factory_mode());
    EXPECT_TRUE(factory->initialised());
    factory->set_button_state("down");
    EXPECT_TRUE(factory->shown());
    QStringList classes;
    for (MenuItem *item : factory->factory_panel()->items()) {
        classes << item->target_widget_class();
        EXPECT_TRUE(qobject_cast<FactoryIconTabItem *>(item));
    }
    // The comparison covers order as well as names, so moving a tool in the menu's table fails
    // here just as a missing or renamed one does.
    EXPECT_EQ(classes, (QStringList{"FactoryConfigPanel", "HUDBootloaderFactoryGUIPanel", "HUDMasterArmGraphPanel",
                                    "TimerTestPanel", "SequencerPanel", "OtpSetupPanel", "EncoderCalibrationPanel",
                                    "PressureTestPanel", "SerialNumAsciiPanel", "ICMUEncoderCalibrationPanel",
                                    "ICPZEncoderCalibrationPanel", "MotorParamIdPanel", "ConfigGeneratorPanel",
                                    "JointControlPanel", "ClimatePanel", "HCDiagnosticsTool", "CommDiagnosticsPanel",
                                    "HCDebug"}));
}

// Stand-ins of the two kinds of factory panel, recording their show and hide steps.
class DockedTool : public FactoryDockedPanel {
public:
    explicit DockedTool(std::vector<std::string> *events) : events_(events) {}

protected:
    void on_shown() override { events_->push_back("docked shown"); }
    void on_hidden() override { events_->push_back("docked hidden"); }

private:
    std::vector<std::string> *events_;
};

class ModalTool : public FactoryModalTool {
public:
    // The first argument to the base makes the modal, here a bare QObject under the given parent.
    // The rebuild choice decides whether that object is kept between openings or made anew.
    ModalTool(std::vector<std::string> *events, Rebuild rebuild)
        : FactoryModalTool([](QObject *parent) { return new QObject(parent); }, rebuild), events_(events)
    {
    }

protected:
    // These two steps must come in pairs, since a link taken at opening and not given back at
    // closing would stay with a closed tool.
    void before_open() override { events_->push_back("take link"); }
    void after_close() override { events_->push_back("give link back"); }

private:
    std::vector<std::string> *events_;
};

class FactoryPanelKindsTest : public MainScreenTest {
protected:
    FactoryPanelKindsTest()
    {
        // With factory mode saved on before a screen is made, the menu loads at once and the tests
        // need no ten presses.
        loadsave::save_settings(loadsave::Json(true), "default_factory_mode_setting.json");
        panel_registry::register_panel("TimerTestPanel", {}, [this](const QVariantList &) -> QObject * {
            return new DockedTool(&events);
        });
        panel_registry::register_panel("MotorParamIdPanel", {}, [this](const QVariantList &) -> QObject * {
            return new ModalTool(&events, FactoryModalTool::Rebuild::Never);
        });
        panel_registry::register_panel("ICPZEncoderCalibrationPanel", {}, [this](const QVariantList &) -> QObject * {
            return new ModalTool(&events, FactoryModalTool::Rebuild::AtEveryOpening);
        });
    }
    // The registered makers capture this fixture, and the registry lasts beyond it. Leaving them
    // in place would let a later test call into a destroyed object.
    ~FactoryPanelKindsTest() override
    {
        for (const char *name : {"TimerTestPanel", "MotorParamIdPanel", "ICPZEncoderCalibrationPanel"})
            panel_registry::unregister_panel(name);
        // An empty function removes the hook a test may have set, which can hold references to
        // that test's locals.
        HUDFactoryTabPanel::set_build_hook({});
    }
    HUDFactoryTabPanel *open_menu(HCMainBackgroundWidget &screen)
    {
        // Lets the work the screen queued while being made run before the button is pressed.
        next_frame();
        screen.hud_factory()->set_button_state("down");
        return screen.hud_factory()->factory_panel();
    }
    std::vector<std::string> events;
};

TEST_F(FactoryPanelKindsTest, DockedPanelsShowWithTheirButtonAndModalToolsOpenAndCloseTheirModal)
{
    auto screen = make();
    HUDFactoryTabPanel *menu = open_menu(*screen);
    ASSERT_TRUE(menu);
    MenuItem *docked = menu->item("timer_test");
    MenuItem *modal = menu->item("motor_param_id");
    docked->set_down(true);
    auto *dock = dynamic_cast<DockedTool *>(docked->target_widget());
    ASSERT_TRUE(dock);
    EXPECT_TRUE(dock->shown());
    modal->set_down(true); // one item down at a time: the docked panel goes
    EXPECT_FALSE(dock->shown());
    auto *tool = dynamic_cast<ModalTool *>(modal->target_widget());
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->modal_open());
    QObject *first_modal = tool->modal();
    ASSERT_TRUE(first_modal);
    modal->set_down(false);
    EXPECT_FALSE(tool->modal_open());
    modal->set_down(true);
    EXPECT_EQ(tool->modal(), first_modal); // kept
    // The second entry matters most: pressing the modal item hides the docked panel before the
    // modal tool takes the link. The later close and reopening add one "give link back" and one
    // more "take link".
    EXPECT_EQ(events, (std::vector<std::string>{"docked shown", "docked hidden", "take link", "give link back",
                                                "take link"}));
    // The docked panel is the same object at its next showing.
    docked->set_down(true);
    EXPECT_EQ(docked->target_widget(), dock);
}

TEST_F(FactoryPanelKindsTest, AModalDismissedByTheOperatorResetsOnlyItsOwnButton)
{
    auto screen = make();
    HUDFactoryTabPanel *menu = open_menu(*screen);
    MenuItem *modal = menu->item("motor_param_id");
    MenuItem *other = menu->item("icpz_encoder_calibration");
    // Opening and closing the other tool first makes sure its panel exists, so the dismissal below
    // could disturb it if it reached further than its own item.
    other->set_down(true);
    other->set_down(false);
    modal->set_down(true);
    auto *tool = dynamic_cast<ModalTool *>(modal->target_widget());
    ASSERT_TRUE(tool);
    events.clear();
    // Called directly in place of the popup reporting that the operator closed it.
    tool->modal_dismissed();
    EXPECT_FALSE(modal->down());
    EXPECT_FALSE(modal->panel_shown());
    EXPECT_FALSE(tool->shown());
    EXPECT_FALSE(tool->modal_open());
    // Dismissal also sets the button back to normal, which hides the tool, yet the link is given
    // back once and not a second time by that hide.
    EXPECT_EQ(events, (std::vector<std::string>{"give link back"}));
    EXPECT_FALSE(other->down());
    EXPECT_TRUE(screen->hud_factory()->shown()); // the menu stays
    // A popup closing because its wrapper went is no dismissal.
    modal->set_down(true);
    modal->set_down(false);
    // Drops the steps of the ordinary open and close, so that a dismissal arriving after the close
    // must add nothing, in particular no second return of the link.
    events.clear();
    tool->modal_dismissed();
    EXPECT_TRUE(events.empty());
}

TEST_F(FactoryPanelKindsTest, TheICPZModalIsMadeAfreshAtEveryOpening)
{
    auto screen = make();
    HUDFactoryTabPanel *menu = open_menu(*screen);
    MenuItem *item = menu->item("icpz_encoder_calibration");
    item->set_down(true);
    auto *tool = dynamic_cast<ModalTool *>(item->target_widget());
    ASSERT_TRUE(tool);
    // A QPointer turns null when its object is deleted. A raw pointer could equal the new modal if
    // the allocator reused the address, and the comparison below would then fail wrongly.
    QPointer<QObject> first = tool->modal();
    item->set_down(false);
    item->set_down(true);
    // Two openings give two modals; with Rebuild::Never the first would have been kept.
    EXPECT_EQ(tool->modals_made(), 2);
    EXPECT_NE(tool->modal(), first.data());
}

TEST_F(FactoryPanelKindsTest, TheBuildHookRegistersTabModulesBeforeTheItemsAreBound)
{
    int builds = 0;
    // Set before the screen is made, because with factory mode on the menu is built during
    // start-up and the hook runs at that build.
    HUDFactoryTabPanel::set_build_hook([&] {
        ++builds;
        panel_registry::register_panel("ICMUEncoderCalibrationPanel", {}, [this](const QVariantList &) -> QObject * {
            return new DockedTool(&events);
        });
    });
    auto screen = make();
    HUDFactoryTabPanel *menu = open_menu(*screen);
    EXPECT_EQ(builds, 1);
    // The panel class is registered only inside the hook, so the item can show it only if the hook
    // ran before the item looked it up.
    menu->item("icmu_encoder_calibration")->set_down(true);
    EXPECT_TRUE(menu->item("icmu_encoder_calibration")->panel_shown());
    // This name is not among those the fixture's destructor removes, and its maker captures the
    // fixture too.
    panel_registry::unregister_panel("ICMUEncoderCalibrationPanel");
}

TEST_F(FactoryPanelKindsTest, FactoryModeOffClosesEveryPanelAndUnloadsTheMenu)
{
    auto screen = make();
    HUDFactoryTabPanel *menu = open_menu(*screen);
    HUDButtonListFactory *factory = screen->hud_factory();
    MenuItem *modal = menu->item("motor_param_id");
    modal->set_down(true);
    // Guarded pointers let the test see the deletion of the tool and the menu without touching
    // freed memory.
    QPointer<ModalTool> tool = dynamic_cast<ModalTool *>(modal->target_widget());
    QPointer<HUDFactoryTabPanel> guard(menu);
    events.clear();

    // Everything up to the cleared instance() is checked with no event processing in between, so
    // the closing and unloading happen within this call.
    settings.set_factory_mode(false);
    EXPECT_EQ(events, (std::vector<std::string>{"give link back"}));
    EXPECT_FALSE(factory->shown());
    EXPECT_EQ(factory->button_state(), "normal");
    EXPECT_FALSE(factory->initialised()); // the button is hidden again
    EXPECT_EQ(factory->clicks(), 0);
    EXPECT_EQ(factory->factory_panel(), nullptr);
    EXPECT_EQ(HUDFactoryTabPanel::instance(), nullptr);
    // The menu is deleted through deleteLater, and such events wait for a return to the event
    // loop. Sending them by type carries the deletion out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard); // the menu and its panels are gone
    EXPECT_FALSE(tool);

    // The presses count afresh: ten more unlock it again.
    for (int i = 0; i < 10; ++i) {
        // Sending "down" each time works because a locked press falls back to normal by the next
        // frame.
        factory->set_button_state("down");
        next_frame();
    }
    EXPECT_TRUE(settings.factory_mode());
    EXPECT_TRUE(factory->initialised());
    ASSERT_TRUE(factory->factory_panel());
}

TEST_F(MainScreenTest, HelpPanelComesBackAsSavedAndItsButtonSavesItsState)
{
    // The delay is a static shared by all tests, so it is shortened here and put back at the end.
    HUDButtonListHelp::restore_delay = 1ms;
    std::vector<bool> toggles;
    services.toggle_help_panel = [&](bool on) { toggles.push_back(on); };
    {
        auto screen = make(); // no saved state: shown
        screen->load_primary_list_widgets();
        // The restore waits on a timer, so the test runs the loop until the list reports itself
        // initialised.
        ASSERT_TRUE(run_until([&] { return screen->hud_help()->initialised(); }));
        EXPECT_EQ(screen->hud_help()->button_state(), "down");
        EXPECT_TRUE(screen->hud_help()->help_menu_enabled());
        // Going to normal saves the state, as a bare JSON false, for the second screen to read.
        screen->hud_help()->set_button_state("normal");
        EXPECT_EQ(loadsave::get_settings_object("help_panel_settings.json"), loadsave::Json(false));
    }
    toggles.clear();
    auto screen = make();
    screen->load_primary_list_widgets();
    ASSERT_TRUE(run_until([&] { return screen->hud_help()->initialised(); }));
    EXPECT_EQ(screen->hud_help()->button_state(), "normal");
    // The first screen's calls were cleared, so this shows that restoring a saved "off" tells the
    // help panel so, exactly once.
    EXPECT_EQ(toggles, std::vector<bool>{false});
    HUDButtonListHelp::restore_delay = 100ms;
}

TEST_F(MainScreenTest, DataLoggingButtonIsOnScreenOnlyWithAnEnabledLoggerAndFlipsLogging)
{
    bool enabled = false, logging = false;
    int saved = 0;
    services.any_logger_enabled = [&] { return enabled; };
    services.logging_now = [&] { return logging; };
    services.set_logging_now = [&](bool on) { logging = on; };
    services.save_all_dataloggers = [&] { ++saved; };
    auto screen = make();
    HUDDataloggerEnableWidget *button = screen->hud_datalogger();
    // Calling check() by hand avoids waiting for the 200 ms timer.
    button->check();
    EXPECT_FALSE(button->on_screen());
    // Even this press saves the loggers' settings, which is why the count below reaches 3 with
    // only two flips.
    button->run_stop_logging(); // no logger enabled: logging stays off
    EXPECT_FALSE(logging);
    enabled = true;
    button->check();
    EXPECT_TRUE(button->on_screen());
    button->run_stop_logging();
    EXPECT_TRUE(logging);
    EXPECT_EQ(button->button_state(), "down");
    EXPECT_TRUE(button->blinking());
    button->run_stop_logging();
    EXPECT_FALSE(logging);
    EXPECT_FALSE(button->blinking());
    EXPECT_EQ(saved, 3);
    enabled = false;
    button->check();
    EXPECT_FALSE(button->on_screen());
}

TEST_F(MainScreenTest, DataLoggingButtonSaysWhyTheLoggersDoNotWrite)
{
    bool enabled = true, logging = false;
    int cleared = 0;
    MainScreenServices::LoggerBadge badge;
    services.any_logger_enabled = [&] { return enabled; };
    services.logging_now = [&] { return logging; };
    services.set_logging_now = [&](bool on) { logging = on; };
    services.logger_badge = [&] { return badge; };
    // Clearing empties the badge, as the loggers would, so the button's next check finds no fault
    // to stay on screen for.
    services.clear_logger_failures = [&] {
        ++cleared;
        badge = {};
    };
    auto screen = make();
    HUDDataloggerEnableWidget *button = screen->hud_datalogger();
    button->check();
    EXPECT_EQ(button->text(), QStringLiteral("Record"));
    // The badge is changed before the press because the press itself runs a check, which picks up
    // the new text.
    badge = {QStringLiteral("Logging"), false};
    button->run_stop_logging();
    EXPECT_TRUE(logging);
    EXPECT_EQ(button->text(), QStringLiteral("Logging"));
    EXPECT_FALSE(button->fault());

    badge = {QStringLiteral("Nothing to log"), true};
    button->check();
    EXPECT_EQ(button->text(), QStringLiteral("Nothing to log"));
    EXPECT_TRUE(button->fault());

    // A file that could not be made switched its logger off and stopped the recording: the button
    // stays to say so until it is pressed.
    enabled = false;
    logging = false;
    badge = {QStringLiteral("No folder"), true};
    button->check();
    EXPECT_TRUE(button->on_screen());
    EXPECT_EQ(button->text(), QStringLiteral("No folder"));
    // With no logger enabled the press clears the failure instead of starting a recording, and the
    // same press's check then hides the button. The earlier press had a logger enabled, so the
    // clear count is 1.
    button->run_stop_logging();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(logging);
    EXPECT_FALSE(button->on_screen());
}

class FakeMonitor : public FeedbackMonitor {
public:
    // Passes the first product through set_product, so a new monitor logs "made" and then its
    // product, and a later change logs only the product.
    FakeMonitor(QObject *product, std::vector<std::string> &log) : log_(log) { log_.push_back("made"); set_product(product); }
    void set_product(QObject *product) override
    {
        log_.push_back("product " + (product ? product->objectName().toStdString() : std::string("none")));
    }
    void remove_instance() override { log_.push_back("removed"); }
    QObject *controller() override { return &controller_; }
    QString layout() const override { return "hudpanels/modules/MonitorBoxLayout.qml"; }

private:
    std::vector<std::string> &log_;
    QObject controller_;
};

TEST_F(MainScreenTest, FeedbackMonitorFollowsTheSelectedProduct)
{
    std::vector<std::string> log;
    // Tests for null first, since the selection can be empty.
    services.is_arm = [](QObject *p) { return p && p->property("arm").toBool(); };
    services.make_monitor = [&](QObject *p) { return std::make_unique<FakeMonitor>(p, log); };
    QObject light, arm1, arm2;
    light.setObjectName("light");
    arm1.setObjectName("arm1");
    arm1.setProperty("arm", true);
    arm2.setObjectName("arm2");
    arm2.setProperty("arm", true);
    auto screen = make();
    screen->on_selected_device(&light); // no monitor for a light
    EXPECT_FALSE(screen->monitor());
    screen->on_selected_device(&arm1);
    ASSERT_TRUE(screen->monitor());
    screen->on_selected_device(&arm2);
    EXPECT_EQ(screen->current_product(), &arm2);
    // A single "made" shows that going from one arm to another hands the existing monitor the new
    // product instead of building a second one.
    EXPECT_EQ(log, (std::vector<std::string>{"made", "product arm1", "product arm2"}));
    // Destroying the screen must take the monitor out through remove_instance. The log is declared
    // earlier, so it can still be written to.
    screen.reset();
    EXPECT_EQ(log.back(), "removed");
}

// A product of the model, not an arm.
class PlainProduct : public HSControlProduct {
public:
    // The function-local static gives all instances one class description that stays valid for the
    // rest of the run.
    static const ProductClass &cls()
    {
        static const ProductClass c({.name = QStringLiteral("MainScreenPlainProduct"), .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    PlainProduct() : HSControlProduct(cls(), std::vector<int>{1}) {}
};

TEST_F(MainScreenTest, TheMonitorFollowsTheSelectedDeviceManager)
{
    CommConnection fallback;
    SelectedDeviceManager manager;
    std::vector<std::string> log;
    services.is_arm = [](QObject *p) { return p && p->property("arm").toBool(); };
    services.make_monitor = [&](QObject *p) { return std::make_unique<FakeMonitor>(p, log); };
    PlainProduct light, arm;
    light.setObjectName("light");
    arm.setObjectName("arm");
    arm.setProperty("arm", true);
    // Selected before the screen follows the manager, so no change signal will announce it;
    // follow() has to read the current value itself.
    manager.set_selected_device(&light);
    auto screen = make();
    screen->follow(manager);
    EXPECT_EQ(screen->current_product(), &light); // the current selection at once
    EXPECT_FALSE(screen->monitor());
    manager.set_selected_device(&arm);
    EXPECT_EQ(screen->current_product(), &arm);
    EXPECT_TRUE(screen->monitor());
    manager.set_selected_device(nullptr);
    EXPECT_EQ(screen->current_product(), nullptr);
    screen.reset();
    // The manager outlives the screen here, so a binding left behind would call into a destroyed
    // object at the next selection.
    EXPECT_EQ(manager.selected_device.bound_count(), 0u);
}

} // namespace
