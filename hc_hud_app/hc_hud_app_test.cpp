// The station's application in this process: the start-up stages and their order, the closing
// rules, the close confirmation, the crash and task-failure paths, and how it looks.
#include "HC_Core/connection_manager.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/datalogger.h"
#include "devicemanager/devicemanager.h"
#include "close_popup/close_popup.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_crash_reporting/hccrashapp.h"
#include "hc_hud_app/hc_hud_app.h"
#include "hudpanels/modules/camera_stream_layout.h"
#include "hudpanels/modules/display_settings.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/modules/prompts/master_arm_prompts.h"
#include "hudpanels/modules/prompts/morvic_prompts.h"
#include "filedialog/filedialog.h"
#include "hc_hud_app/hc_hud_main.h"
#include "hc_hud_app/termination_signals.h"
#include "HC_Core/loadsave.h"

#include "controllers/gamepad_v4.h"
#include "controllers/hc_keyboard.h"
#include "controllers/spacemouse_v4.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/settings_menus.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/selected_device_manager.h"
#include "qt_test_support.h"
#include "station_screen.h"
#include "temp_home.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

using namespace hc_hud;
using namespace std::chrono_literals;

namespace {

HCGuiApplication &gui_app()
{
    static int argc = 1;
    static char name[] = "hc_hud_app_test";
    static char *argv[] = {name, nullptr};
    static HCGuiApplication *app = [] {
        auto *made = new HCGuiApplication(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

QString artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}

bool same_colour(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

using station_screen::centre_of;
using station_screen::scene_rect;
using station_screen::shown_item;

class FakeTutorials : public StartupTutorials {
public:
    FakeTutorials(bool new_installation, QStringList *starts, const HCHUDApp *const *app)
        : new_installation_(new_installation), starts_(starts), app_(app)
    {
    }
    bool is_new_installation() const override { return new_installation_; }
    // Records which steps were done when the tour started.
    void start_onboarding() override { starts_->append((*app_)->steps_done().join(u',')); }

private:
    bool new_installation_;
    QStringList *starts_;
    const HCHUDApp *const *app_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui_app();
        // The start-up check for a newer station would ask the maker's server.
        loadsave::save_settings(false, "software_update_settings.json");
    }
    void TearDown() override
    {
        app.reset();
        ZVApplication::instance().set_bootloader_is_running(false);
        DataLogging::delete_all();
        loadsave::take_kept_aside_files();
    }

    HCHUDApp::Options options(std::chrono::milliseconds pause = 1ms)
    {
        HCHUDApp::Options o;
        o.program_folder = QDir::currentPath(); // tests run in the build tree, the program's folder
        o.stage_2_pause = pause;
        return o;
    }

    // Stage 1 and stage 2, run to the end on this loop.
    void start(HCHUDApp::Options o)
    {
        app = std::make_unique<HCHUDApp>(nullptr, std::move(o));
        bool finished = false;
        QObject::connect(app.get(), &HCHUDApp::stage_2_finished, [&finished] { finished = true; });
        ASSERT_NO_THROW(app->build());
        ASSERT_TRUE(run_until([&] { return finished; }, 5s));
    }

    TempHome home;
    std::unique_ptr<HCHUDApp> app;
};

TEST_F(AppTest, StagesRunTheirStepsInOrderAndLeaveTheMainFrameInTheWindow)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    start(options());
    EXPECT_EQ(app->steps_done(), (QStringList{"global_settings", "tutorial_manager", "selected_device_manager", "icon_and_title", "splash_screen",
                                              "start_stage_2", "pause", "main_frame", "view_layout_manager", "configuration_editor", "gamepad", "simulator_mode", "obstacle_configuration", "navigator", "load_connections", "load_devices", "load_dataloggers", "add_main_frame", "pause",
                                              "remove_splash", "external_load", "help_panel", "startup_prompts", "camera_stream_layout", "gamepad_mappings", "select_first_arm", "settings_notice", "software_update_prompt", "bind_close_handlers", "maximise",
                                              "first_run_tutorial"}));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    ASSERT_TRUE(app->window());
    EXPECT_EQ(app->window()->title(), QStringLiteral("Halcyra Control Pro  3.11.20 - b20260126 (Ubuntu Edition)"));
    EXPECT_FALSE(app->window()->icon().isNull());
    EXPECT_TRUE(app->window()->isVisible());
    ASSERT_TRUE(GlobalSettings::instance());
    EXPECT_EQ(app->global_settings.get(), GlobalSettings::instance());
    ASSERT_TRUE(app->main_frame);
    EXPECT_EQ(app->main_frame->parentItem(), app->root_widget.data());
    EXPECT_EQ(ZVApplication::instance().main_frame(), app->main_frame.data());
    run_until([&] { return app->splash_screen.isNull(); });
    EXPECT_TRUE(app->splash_screen.isNull()) << "the splash screen is still there";
    EXPECT_TRUE(app->close_handlers_bound());
    // The four prompt masters watch from stage 2 on.
    ASSERT_TRUE(app->startup_prompt_masters);
    EXPECT_TRUE(app->startup_prompt_masters->master_arm_prompts && app->startup_prompt_masters->ma_detection_prompts &&
                app->startup_prompt_masters->passive_prompts && app->startup_prompt_masters->factory_prompts);
    // Nothing saved: the default data logger, switched off.
    ASSERT_EQ(DataLogging::instances().size(), 1u);
    EXPECT_FALSE(DataLogging::instances().front()->enable_logger);
    // Nor connections and products: the defaults, written back at once.
    ASSERT_EQ(HSProduct::instances().size(), 1u);
    EXPECT_EQ(HSProduct::instances().front()->product_name(), QStringLiteral("Manipulator 0"));
    for (const char *file : {USER_CONNECTIONS_FILENAME, USER_DEVICES_FILENAME})
        EXPECT_TRUE(std::filesystem::exists(home.settings_folder() / file)) << file;
    app.reset();
    EXPECT_TRUE(HSProduct::instances().empty());
}

// The tutorial manager is optional: when it is missing or cannot be made, start-up goes on and
// the last step checks for it instead of ending the program.
TEST_F(AppTest, TheTutorialManagerIsOptional)
{
    struct Case {
        const char *name;
        int kind; // 0 none, 1 throws, 2 new installation, 3 known installation
        bool has_itm;
        int starts;
    };
    const Case cases[] = {
        {"no tutorial manager", 0, false, 0},
        {"its creation fails", 1, false, 0},
        {"new installation", 2, true, 1},
        {"known installation", 3, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList starts;
        const HCHUDApp *current = nullptr;
        HCHUDApp::Options o = options();
        if (c.kind == 1)
            o.make_tutorial_manager = []() -> std::unique_ptr<StartupTutorials> { throw std::runtime_error("no tutorials"); };
        else if (c.kind >= 2)
            o.make_tutorial_manager = [&, c] { return std::make_unique<FakeTutorials>(c.kind == 2, &starts, &current); };
        app = std::make_unique<HCHUDApp>(nullptr, std::move(o));
        current = app.get();
        bool finished = false;
        QObject::connect(app.get(), &HCHUDApp::stage_2_finished, [&finished] { finished = true; });
        testing::internal::CaptureStdout();
        app->build();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(run_until([&] { return finished; }, 5s));
        EXPECT_EQ(bool(app->itm), c.has_itm);
        EXPECT_EQ(starts.size(), c.starts);
        if (c.starts == 1)
            EXPECT_TRUE(starts.front().endsWith(QStringLiteral("bind_close_handlers,maximise"))) << starts.front().toStdString();
        if (c.kind == 1)
            EXPECT_NE(printed.find("no tutorials"), std::string::npos) << printed;
        app.reset();
    }
}

// The closing rules: escape never closes; an open confirmation refuses without asking again; a
// bootloader run refuses and asks; otherwise the close proceeds and the application stops.
TEST_F(AppTest, CloseRequestsFollowTheClosingTable)
{
    struct Case {
        const char *name;
        CloseSource source;
        bool bootloader;
        bool popup_open;
        CloseVerdict verdict;
        bool refused;
        bool escape_message;
        bool popup_after;
        bool stopped;
    };
    const Case cases[] = {
        {"escape", CloseSource::Keyboard, false, false, CloseVerdict::RefuseEscape, true, true, false, false},
        {"escape during a bootloader run", CloseSource::Keyboard, true, false, CloseVerdict::RefuseEscape, true, true, false, false},
        {"escape while asking", CloseSource::Keyboard, true, true, CloseVerdict::RefuseEscape, true, true, true, false},
        {"while the confirmation is open", CloseSource::Window, true, true, CloseVerdict::RefuseWhileAsking, true, false, true, false},
        {"during a bootloader run", CloseSource::Window, true, false, CloseVerdict::RefuseAndAsk, true, false, true, false},
        {"otherwise", CloseSource::Window, false, false, CloseVerdict::Allow, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(close_verdict(c.source, c.popup_open, c.bootloader), c.verdict);

        start(options());
        app->set_bootloader_is_running(c.bootloader);
        if (c.popup_open)
            ASSERT_TRUE(app->request_close(CloseSource::Window));
        BootloaderRunningOnClosePopup *popup_before = app->bootloader_running_popup.get();
        ASSERT_EQ(popup_before != nullptr, c.popup_open);

        testing::internal::CaptureStdout();
        const bool refused = app->request_close(c.source);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(printed.find(ESCAPE_MESSAGE) != std::string::npos, c.escape_message) << printed;
        EXPECT_EQ(app->bootloader_running_popup != nullptr, c.popup_after);
        if (c.popup_open)
            EXPECT_EQ(app->bootloader_running_popup.get(), popup_before) << "a second dialog was opened";
        if (c.popup_after) // the dialog is on the screen, over everything else
            EXPECT_TRUE(app->root_widget->findChild<QQuickItem *>(QStringLiteral("close_anyway")));
        EXPECT_EQ(app->stopped(), c.stopped);
        EXPECT_EQ(app->window()->isVisible(), !c.stopped);
        app.reset();
        ZVApplication::instance().set_bootloader_is_running(false);
    }
}

TEST_F(AppTest, TheGamepadStartsWithTheStationAndItsSettingsSurviveACloseAndARestart)
{
    start(options());
    ASSERT_TRUE(app->gamepad);
    ASSERT_FALSE(GamepadV4::instances().empty());
    EXPECT_EQ(GamepadV4::instances().front(), app->gamepad.get());
    ASSERT_FALSE(app->gamepad->default_mappings().empty()) << "the defaults beside the program were not read";
    EXPECT_EQ(app->gamepad->current_mapping(), app->gamepad->default_mappings().front());
    app->gamepad->set_shift_button(app->gamepad->get_button_from_name(QStringLiteral("Left Bumper")));
    app->gamepad->set_slot_mapping(3, app->gamepad->default_mappings().back());

    EXPECT_FALSE(app->request_close(CloseSource::Window));
    app.reset();
    EXPECT_TRUE(GamepadV4::instances().empty());
    ASSERT_TRUE(std::filesystem::exists(home.settings_folder() / "gamepad_v4_settings.json"));

    start(options());
    ASSERT_TRUE(app->gamepad);
    ASSERT_TRUE(app->gamepad->shift_button());
    EXPECT_EQ(app->gamepad->shift_button()->name(), QStringLiteral("Left Bumper"));
    EXPECT_EQ(app->gamepad->slot_mapping(3), app->gamepad->default_mappings().back());
    EXPECT_EQ(app->gamepad->current_mapping(), app->gamepad->default_mappings().front());
}

TEST_F(AppTest, TheKeyboardAndThe3DMouseAreMadeOnlyWhereOfferedAndTheirSettingsSurviveAClose)
{
    // The camera overlay comes with them; closed here, it opens no stream.
    loadsave::save_settings(loadsave::Json{{"disabled", true}, {"video_source", "rtsp://127.0.0.1:1/none"}},
                            CameraStreamLayout::SETTINGS_FILE);
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "as on Windows" : "as on Linux");
        HCHUDApp::Options o = options();
        o.windows = offered;
        start(o);
        // Their setup tabs go with them.
        HUDButtonListSettings *settings = app->main_background->hud_settings();
        settings->load_widget();
        QStringList tabs;
        for (MenuItem *item : settings->settings_panel()->controllers()->items())
            tabs << item->target_widget_class();
        EXPECT_EQ(tabs.contains(QStringLiteral("SpacemouseSetup")), offered) << tabs.join(u',').toStdString();
        EXPECT_EQ(tabs.contains(QStringLiteral("KeyboardSetup")), offered) << tabs.join(u',').toStdString();
        EXPECT_TRUE(tabs.contains(QStringLiteral("GamepadSetup")));
        EXPECT_EQ(bool(app->keyboard), offered);
        EXPECT_EQ(HCKeyboard::instance(), app->keyboard.get());
        EXPECT_EQ(bool(app->spacemouse), offered);
        EXPECT_EQ(SpacemouseV4::instances().size(), offered ? 1u : 0u);
        // The camera overlay and its card in the Tools menu.
        ASSERT_EQ(bool(app->camera_stream_layout), offered);
        QStringList tools;
        for (MenuItem *item : settings->settings_panel()->tools()->items())
            tools << item->target_widget_class();
        EXPECT_EQ(tools.contains(QStringLiteral("CameraStreamPanel")), offered) << tools.join(u',').toStdString();
        const MenuPanel card = panel_registry::make_panel(QStringLiteral("CameraStreamPanel"));
        EXPECT_EQ(bool(card.object), offered);
        delete card.object;
        if (offered) {
            EXPECT_TRUE(app->camera_stream_layout->disabled());
            EXPECT_EQ(app->camera_stream_layout->video_streamer()->player().source(), QUrl());
        }
        if (offered) {
            ASSERT_FALSE(app->keyboard->default_mappings().empty()) << "the defaults beside the program were not read";
            EXPECT_EQ(app->keyboard->current_mapping(), app->keyboard->default_mappings().front());
        }
        EXPECT_FALSE(app->request_close(CloseSource::Window));
        app.reset();
        EXPECT_EQ(HCKeyboard::instance(), nullptr);
        EXPECT_EQ(std::filesystem::exists(home.settings_folder() / "keyboard_settings.json"), offered);
        EXPECT_EQ(std::filesystem::exists(home.settings_folder() / "spacemouse_v4_settings.json"), offered);
        EXPECT_TRUE(SpacemouseV4::instances().empty());
    }
}

TEST_F(AppTest, TheOperatorsAnswerToTheConfirmationDecides)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close anyway" : "keep running");
        start(options());
        app->set_bootloader_is_running(true);
        ASSERT_TRUE(app->request_close(CloseSource::Window));
        ASSERT_TRUE(app->bootloader_running_popup);
        app->bootloader_running_popup->close_dazozideduzaze(close);
        ASSERT_TRUE(run_until([&] { return !app->bootloader_running_popup; }));
        run_for(20ms);
        EXPECT_FALSE(app->root_widget->findChild<QQuickItem *>(QStringLiteral("close_anyway")));
        EXPECT_EQ(app->stopped(), close);
        if (!close) // the next request asks again
            EXPECT_TRUE(app->request_close(CloseSource::Window));
        app.reset();
        ZVApplication::instance().set_bootloader_is_running(false);
    }
}

TEST_F(AppTest, BeforeStageTwoBindsTheHandlersAWindowCloseIsAllowed)
{
    app = std::make_unique<HCHUDApp>(nullptr, options(2s));
    app->build();
    app->set_bootloader_is_running(true);
    EXPECT_FALSE(app->request_close(CloseSource::Window));
    EXPECT_TRUE(app->stopped());
    // Stage 2 notices the stop and builds nothing more.
    run_for(50ms);
    EXPECT_FALSE(app->main_frame);
}

// Escape pressed on the window itself, behind the splash screen, during both pauses of stage 2
// and on the finished main screen: the station keeps running every time and says so.
TEST_F(AppTest, EscapeClosesNothingAtAnyStage)
{
    // Pauses long enough that a loaded machine, drawing a frame between presses, still presses
    // inside each of them.
    app = std::make_unique<HCHUDApp>(nullptr, options(500ms));
    bool finished = false;
    QObject::connect(app.get(), &HCHUDApp::stage_2_finished, [&finished] { finished = true; });
    app->build();
    app->window()->resize(800, 600);
    app->window()->show();
    // Escape comes from the keyboard, which goes to the active window.
    app->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));

    QStringList pressed_after; // the last step done at each press
    testing::internal::CaptureStdout();
    const auto press = [&] {
        pressed_after << app->steps_done().last();
        QTest::keyClick(app->window(), Qt::Key_Escape);
    };
    while (!finished) {
        press();
        run_for(5ms);
    }
    press();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(app->stopped());
    EXPECT_TRUE(app->window()->isVisible());
    // Before stage 2 started its steps, inside each of its pauses, and after the close handlers.
    for (const char *stage : {"start_stage_2", "add_main_frame", "first_run_tutorial"})
        EXPECT_TRUE(pressed_after.contains(QString::fromLatin1(stage))) << stage << ": " << pressed_after.join(u',').toStdString();
    int messages = 0;
    for (std::size_t at = printed.find(ESCAPE_MESSAGE); at != std::string::npos; at = printed.find(ESCAPE_MESSAGE, at + 1))
        ++messages;
    EXPECT_EQ(messages, pressed_after.size()) << "an escape press did not reach the closing rules";
}

// After start-up the first arm of the products file is the selected one, whatever comes after
// it, and the main 3D view's selected arm.
TEST_F(AppTest, TheFirstSavedArmIsSelectedAfterStartUp)
{
    using Json = loadsave::Json;
    const auto arm = [](const char *name, std::vector<int> ids) {
        return Json{{"name", name},           {"enabled", true},        {"device_type", "ProductVelto5"},
                    {"connection", "NONE"},   {"masterarm_pairing", ""}, {"heartbeat_packets", Json::array()},
                    {"device_ids", ids},      {"end_effector", nullptr}, {"mapping", nullptr}};
    };
    loadsave::save_settings(Json::array({arm("Left", {1, 2, 3, 4, 5}), arm("Middle", {17, 18, 19, 20, 21}),
                                         arm("Right", {33, 34, 35, 36, 37})}),
                            USER_DEVICES_FILENAME);
    start(options());
    ASSERT_EQ(HSProduct::instances().size(), 3u);
    ASSERT_TRUE(SelectedDeviceManager::instance);
    HSProduct *selected = SelectedDeviceManager::instance->selected();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->product_name(), QStringLiteral("Left"));
    EXPECT_EQ(selected, HSProduct::instances().front());
    // The main 3D view selects its model too: its target-pose and work-frame panels work on it
    // without a click on the model first.
    ASSERT_TRUE(app->vis_layout_manager);
    auto *left = qobject_cast<ProductArm *>(selected);
    ASSERT_TRUE(left && left->visualisation);
    EXPECT_EQ(app->vis_layout_manager->main_vis_widget()->get_selected_arm(), left->visualisation.get());
}

// The help panel on the real main screen of a 1280x800 window: its HUD button shows it down the
// window's right side, as tall as the room it has; the pointer resting on a menu item writes that
// item's name into the hover-help area, where it can be read; the third tab's caption is not under
// the pin button.
TEST_F(AppTest, TheHelpPanelShowsTheHoverHelpOfTheWidgetUnderThePointer)
{
    start(options());
    QQuickWindow *window = app->window();
    window->showNormal();
    window->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    run_for(100ms);
    const auto click = [&](QQuickItem *item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre_of(item));
        run_for(100ms);
    };
    const QRectF inside_window(0, 0, window->width(), window->height());

    // A fresh home starts with the panel shown; else its button shows it.
    run_for(300ms);
    if (!shown_item(window->contentItem(), QStringLiteral("HelpLayoutPanel2"))) {
        QQuickItem *help_button = shown_item(window->contentItem(), QStringLiteral("hud_help"));
        ASSERT_TRUE(help_button);
        click(help_button->property("hud_button").value<QQuickItem *>());
    }
    QQuickItem *panel = nullptr;
    ASSERT_TRUE(run_until([&] { return (panel = shown_item(window->contentItem(), QStringLiteral("HelpLayoutPanel2"))); }, 3s));
    run_for(100ms);
    const QRectF panel_rect = scene_rect(panel);
    EXPECT_TRUE(inside_window.contains(panel_rect)) << "the panel runs off the window";
    EXPECT_GT(panel_rect.height(), 400) << "the panel is not given the window's height";

    // Every caption of the tabs is clear of the pin button.
    QQuickItem *pin = shown_item(panel, QStringLiteral("PinButton"));
    ASSERT_TRUE(pin);
    int captions = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->inherits("ZVTab")) {
            ++captions;
            EXPECT_FALSE(scene_rect(item).intersects(scene_rect(pin))) << item->property("text").toString().toStdString();
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(panel);
    EXPECT_EQ(captions, 3);

    // Settings, then the pointer rests on the Ports item.
    click(shown_item(window->contentItem(), QStringLiteral("hud_settings"))->property("hud_button").value<QQuickItem *>());
    QQuickItem *ports = nullptr;
    ASSERT_TRUE(run_until([&] { return (ports = shown_item(window->contentItem(), QStringLiteral("port"))); }, 3s));
    QTest::mouseMove(window, centre_of(ports) + QPoint(-3, 0));
    QTest::mouseMove(window, centre_of(ports));
    QQuickItem *name = nullptr;
    ASSERT_TRUE(run_until([&] {
        name = shown_item(panel, QStringLiteral("help_name_label"));
        return name && name->property("text").toString() == QLatin1String("Ports");
    }, 3s)) << (name ? name->property("text").toString().toStdString() : std::string("no name label"));
    run_for(100ms);
    // The name is drawn where the operator can read it: inside the panel and the window.
    const QRectF name_rect = scene_rect(name);
    EXPECT_GT(name_rect.height(), 0);
    EXPECT_TRUE(panel_rect.contains(name_rect)) << "the name lies outside its panel";
    EXPECT_TRUE(inside_window.contains(name_rect));
    window->grabWindow().save(artifact(QStringLiteral("help_panel_hover_text.png")));
}

// The menus of the real main screen in a 1280x800 window with the help panel open, opened one by
// one as a newcomer would: every settings item and every tab of its list, a card's "More" and
// "Less", the arm card's setup modules scrolled to Mounting. Every panel shown lies inside the
// window, clear of the side panel and of the control section below it: a taller one scrolls.
// Pictures of each are kept in test_artifacts/.
TEST_F(AppTest, EveryMenuPanelStaysInItsRoomAt1280x800)
{
    using Json = loadsave::Json;
    loadsave::save_settings(Json::array({Json{{"name", "Left"},
                                              {"enabled", true},
                                              {"device_type", "ProductVelto5"},
                                              {"connection", "NONE"},
                                              {"masterarm_pairing", ""},
                                              {"heartbeat_packets", Json::array()},
                                              {"device_ids", {1, 2, 3, 4, 5}},
                                              {"end_effector", nullptr},
                                              {"mapping", nullptr}}}),
                            USER_DEVICES_FILENAME);
    start(options());
    QQuickWindow *window = app->window();
    window->showNormal();
    window->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    run_for(200ms);
    QQuickItem *content = window->contentItem();
    const auto click = [&](QQuickItem *item, std::chrono::milliseconds settle = 300ms) {
        ASSERT_TRUE(item);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre_of(item));
        run_for(settle);
    };
    // The help panel is shown at the first start.
    run_for(300ms);
    if (!shown_item(content, QStringLiteral("HelpLayoutPanel2")))
        click(station_screen::hud_button(window, "hud_help"));
    click(station_screen::hud_button(window, "hud_settings"));
    EXPECT_GT(station_screen::check_every_menu_panel(window, QStringLiteral("menu")), 10);
}

// A settings file that does not decode is kept aside at start-up, and the operator is told which
// file, where it is kept and what took its place, in a notice that leaves the rest of the screen
// usable and goes on OK.
TEST_F(AppTest, UnreadableSettingsFilesAreNamedInANoticeAtStartUp)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    ASSERT_TRUE(loadsave::get_settings_directory());
    for (const char *file : {USER_CONNECTIONS_FILENAME, USER_DEVICES_FILENAME})
        std::ofstream(home.settings_folder() / file) << "{\"name\": \"Connection 1\", \"method\": ";
    app = std::make_unique<HCHUDApp>(nullptr, options());
    bool finished = false;
    QObject::connect(app.get(), &HCHUDApp::stage_2_finished, [&finished] { finished = true; });
    app->build();
    app->window()->resize(1280, 800);
    app->window()->show();
    ASSERT_TRUE(run_until([&] { return finished; }, 5s));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    ASSERT_TRUE(app->settings_notice) << "the operator was not told";
    auto *title = app->settings_notice->findChild<QQuickItem *>(QStringLiteral("notice_title"));
    auto *text = app->settings_notice->findChild<QQuickItem *>(QStringLiteral("notice_text"));
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("2 settings files could not be read"));
    const QString said = text->property("text").toString();
    std::vector<std::filesystem::path> kept;
    for (const auto &entry : std::filesystem::directory_iterator(home.settings_folder()))
        if (entry.path().filename().string().starts_with("unreadable_"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 2u);
    for (const auto &path : kept)
        EXPECT_TRUE(said.contains(QString::fromStdString(path.string()))) << said.toStdString();
    for (const char *expected : {USER_CONNECTIONS_FILENAME, USER_DEVICES_FILENAME, "In its place: one connection, Connection ",
                                 "In its place: one arm, Manipulator 0, without a connection"})
        EXPECT_TRUE(said.contains(QString::fromLatin1(expected))) << expected << " in " << said.toStdString();
    // On top, in the middle of the window; the corners (the emergency stop's among them) stay free.
    EXPECT_EQ(app->settings_notice->parentItem(), app->root_widget.data());
    run_for(50ms);
    const QImage picture = app->window()->grabWindow();
    picture.save(artifact(QStringLiteral("startup_settings_notice.png")));
    EXPECT_LT(app->settings_notice->width(), app->root_widget->width());
    EXPECT_TRUE(same_colour(picture.pixelColor(5, 5), zvstyle_v3::colors::BACKGROUND_COLOUR));

    // Told once: nothing more is pending, and OK takes the notice away.
    EXPECT_TRUE(loadsave::take_kept_aside_files().empty());
    auto *ok = app->settings_notice->findChild<QQuickItem *>(QStringLiteral("notice_ok"));
    ASSERT_TRUE(ok);
    QMetaObject::invokeMethod(ok, "clicked");
    ASSERT_TRUE(run_until([&] { return app->settings_notice.isNull(); }));
    EXPECT_FALSE(app->stopped());
}

// Settings changed on the screen while the settings folder cannot be written: each change holds,
// the station goes on, and a notice in the middle of the window names the setting and the reason
// (they were only logged before); OK takes the notice away and the next failure brings it back.
TEST_F(AppTest, ASettingChangedOnTheScreenThatCannotBeSavedIsSaidOnTheScreen)
{
    start(options());
    run_for(HUDButtonListHelp::restore_delay + 200ms);
    home.block_settings_folder();
    HUDButtonListHelp *help = app->main_background->hud_help();
    ASSERT_TRUE(help && !GamepadV4::instances().empty() && app->vis_layout_manager);
    const struct {
        const char *setting;
        std::function<void()> change;
    } changes[] = {
        {"The help panel's state", [&] { help->set_button_state(help->button_state() == QStringLiteral("down") ? QStringLiteral("normal") : QStringLiteral("down")); }},
        {"The view layout", [&] { app->vis_layout_manager->set_view_type(app->vis_layout_manager->viewport(1), ViewLayoutManager::view_types().begin()->first); }},
        {"The folder last chosen in this dialog", [] { filedialog::store_folder(QStringLiteral("some_dialog"), QDir::tempPath()); }},
        {"The settings of ", [] { GamepadV4::instances().front()->save_to_file(); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.setting);
        c.change();
        ASSERT_TRUE(run_until([&] { return !app->save_failure_notice.isNull(); }, 2s)) << "the operator was not told";
        auto *title = app->save_failure_notice->findChild<QQuickItem *>(QStringLiteral("notice_title"));
        auto *text = app->save_failure_notice->findChild<QQuickItem *>(QStringLiteral("notice_text"));
        ASSERT_TRUE(title && text);
        EXPECT_EQ(title->property("text").toString(), QStringLiteral("Setting not saved"));
        const QString said = text->property("text").toString();
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.setting)) && said.contains(QStringLiteral("could not be saved")))
            << said.toStdString();
        EXPECT_EQ(app->save_failure_notice->parentItem(), app->root_widget.data());
        if (c.setting == changes[0].setting) {
            run_for(50ms);
            app->window()->grabWindow().save(artifact(QStringLiteral("save_failure_notice.png")));
        }
        auto *ok = app->save_failure_notice->findChild<QQuickItem *>(QStringLiteral("notice_ok"));
        ASSERT_TRUE(ok);
        QMetaObject::invokeMethod(ok, "clicked");
        ASSERT_TRUE(run_until([&] { return app->save_failure_notice.isNull(); }));
    }
    EXPECT_FALSE(app->stopped());
}

TEST(SettingsNotice, SaysWhichFileWhereItIsKeptAndWhatStandsInItsPlace)
{
    const std::string long_reason(500, 'x');
    const QString text = settings_notice_text({{"dialog_locations.json", "/home/op/.dazozideduzaze/unreadable_1_dialog_locations.json",
                                                 "syntax error\nwhile parsing", "the default settings"},
                                                {"b.json", "/k/b.json", long_reason, "nothing"}});
    EXPECT_EQ(text.section(QStringLiteral("\n\n"), 0, 0),
              QStringLiteral("dialog_locations.json could not be read (syntax error while parsing).\n"
                             "It is kept as /home/op/.dazozideduzaze/unreadable_1_dialog_locations.json.\n"
                             "In its place: the default settings."));
    // A long reason is cut short.
    EXPECT_TRUE(text.contains(QString(200, u'x') + QStringLiteral("...)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString(201, u'x')));
    EXPECT_EQ(settings_notice_title(1), QStringLiteral("A settings file could not be read"));
}

// A termination signal to the running station, while a data logger records: the run ends as a
// window close would, with status 0, and the shutdown writes and closes the logger's file.
TEST_F(AppTest, ATerminationSignalEndsTheRunWithTheShutdown)
{
    const QTemporaryDir folder;
    TerminationSignals termination;
    ASSERT_TRUE(termination.installed());
    end_on_termination_signals(termination);
    std::filesystem::path file;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        HCHUDApp *running = HCHUDApp::get_running_app();
        if (!running || !running->steps_done().contains(QStringLiteral("first_run_tutorial")) || !file.empty())
            return;
        DataLogging *logger = DataLogging::instances().front();
        logger->enable_logger = true;
        logger->set_folder_path(folder.path());
        logger->file_name = QStringLiteral("signal");
        DataLogging::set_logging_now(true);
        for (int i = 0; i < 3; ++i)
            logger->packet_callback_with_product(5, 14, PacketValue::floats({float(i), 0.5f}), nullptr);
        ASSERT_TRUE(run_until([&] { return logger->file_path().has_value(); }));
        file = *logger->file_path();
        // Well within the writer's interval: the rows are still on their way to the disk.
        ::raise(SIGTERM);
    });
    driver.start(5);
    HCHUDApp::Options o = options();
    const int code = main_program(nullptr, std::move(o));
    driver.stop();
    DataLogging::set_logging_now(false);

    EXPECT_EQ(code, 0);
    ASSERT_FALSE(file.empty()) << "the station never got to record";
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << "the header and three rows";
    std::ifstream raw(file, std::ios::binary | std::ios::ate);
    raw.seekg(-1, std::ios::end);
    EXPECT_EQ(raw.get(), '\n') << "the last row is cut short";
    EXPECT_TRUE(TerminationSignals::requested());
}

// An error escaping an event handler during stage 2 stops the run into the crash path; a stage-2
// step that fails ends the run under the task rule, without a crash.
TEST_F(AppTest, FailuresDuringStageTwo)
{
    struct Case {
        const char *fault;
        int code;
        bool crash;
    };
    for (const Case &c : {Case{"stage2", CRASH_EXIT_CODE, true}, Case{"stage2_task", hc_asyncio::TASK_FAILURE_EXIT_CODE, false}}) {
        SCOPED_TRACE(c.fault);
        HCHUDApp::Options o = options();
        o.test_fault = QString::fromLatin1(c.fault);
        app = std::make_unique<HCHUDApp>(nullptr, std::move(o));
        const int code = app->run();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(bool(app->crash_error()), c.crash);
        if (c.crash)
            EXPECT_NE(hc_asyncio::describe_exception(app->crash_error()).find("Fault injected"), std::string::npos);
        EXPECT_TRUE(app->stopped());
        EXPECT_FALSE(app->window()->isVisible());
        EXPECT_EQ(HCHUDApp::get_running_app(), nullptr);
        EXPECT_FALSE(app->steps_done().contains(QStringLiteral("bind_close_handlers")));
        app.reset();
    }
}

// The splash screen, then the main background, in the kit's colours. The pictures are kept in
// build/test_artifacts/.
TEST_F(AppTest, TheWindowShowsTheSplashThenTheMainBackground)
{
    // The main background alone, without the 3D view behind it.
    loadsave::save_settings(false, "vis_widget_enabled.json");
    app = std::make_unique<HCHUDApp>(nullptr, options(400ms));
    bool finished = false;
    QObject::connect(app.get(), &HCHUDApp::stage_2_finished, [&finished] { finished = true; });
    app->build();
    app->window()->resize(1280, 800);
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    const QImage splash = app->window()->grabWindow();
    ASSERT_FALSE(splash.isNull());
    EXPECT_FALSE(finished) << "stage 2 ended before the splash screen could be seen";
    splash.save(artifact(QStringLiteral("startup_splash.png")));
    const QColor background = zvstyle_v3::colors::BACKGROUND_COLOUR;
    EXPECT_TRUE(same_colour(splash.pixelColor(5, 5), background)) << splash.pixelColor(5, 5).name().toStdString();
    // The white logo card in the middle.
    int white = 0, total = 0;
    for (int x = splash.width() * 3 / 8; x < splash.width() * 5 / 8; x += 4)
        for (int y = splash.height() * 7 / 16; y < splash.height() * 9 / 16; y += 4, ++total)
            white += same_colour(splash.pixelColor(x, y), zvstyle_v3::colors::WHITE) ? 1 : 0;
    EXPECT_GT(white, total / 3) << white << " of " << total << " pixels white";

    ASSERT_TRUE(run_until([&] { return finished; }, 5s));
    run_for(50ms);
    const QImage main = app->window()->grabWindow();
    main.save(artifact(QStringLiteral("startup_main.png")));
    for (QPoint p : {QPoint(5, 5), QPoint(main.width() / 2, main.height() / 2), QPoint(main.width() - 5, main.height() - 5)})
        EXPECT_TRUE(same_colour(main.pixelColor(p), background)) << p.x() << "," << p.y() << " " << main.pixelColor(p).name().toStdString();
}

// The 3D view lies behind the main frame (root index 2) and gets the presses the frame does not
// use; with "vis_widget_enabled.json" holding false the root holds none.
TEST_F(AppTest, TheThreeDViewIsBehindTheMainFrameUnlessSwitchedOff)
{
    start(options());
    ASSERT_TRUE(app->vis_layout_manager);
    ASSERT_EQ(app->vis_layout_manager->parentItem(), app->root_widget.data());
    QList<QQuickItem *> front_first = app->root_widget->childItems();
    std::reverse(front_first.begin(), front_first.end());
    ASSERT_GE(front_first.size(), 2);
    EXPECT_EQ(front_first.indexOf(app->main_frame.data()), front_first.indexOf(app->vis_layout_manager) - 1);
    EXPECT_EQ(app->vis_layout_manager->size(), app->root_widget->size());

    app->window()->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    run_for(100ms);
    ViewportWidget *view = app->vis_layout_manager->viewport(1);
    ASSERT_TRUE(view);
    const OrbitControl::View before = view->orbit()->goal();
    // A drag across an empty part of the main screen turns the camera behind it (above the
    // middle: the first arm's model stands in the middle).
    const QPoint from(app->window()->width() / 2, app->window()->height() / 5);
    QTest::mousePress(app->window(), Qt::LeftButton, {}, from);
    QTest::mouseMove(app->window(), from + QPoint(60, 0));
    QTest::mouseRelease(app->window(), Qt::LeftButton, {}, from + QPoint(60, 0));
    EXPECT_NE(view->orbit()->goal(), before);
    const QImage shown = app->window()->grabWindow();
    shown.save(artifact(QStringLiteral("startup_main_3d.png")));
    app.reset();
    DataLogging::delete_all();

    loadsave::save_settings(false, "vis_widget_enabled.json");
    start(options());
    ASSERT_TRUE(app->vis_layout_manager) << "the view exists for the display settings to show later";
    EXPECT_EQ(app->vis_layout_manager->parentItem(), nullptr);
    EXPECT_FALSE(app->root_widget->childItems().contains(app->vis_layout_manager));
}

// The display page's 3D-view switch holds across restarts of the real start-up: off takes the
// view out of the root and keeps it out at the next start, on puts it back once, right behind the
// main frame. The page's help switch and the main screen's help button follow each other, and its
// error pop-up switch is the help panel's.
TEST_F(AppTest, TheDisplayPagesThreeDViewSwitchHoldsAcrossRestarts)
{
    const auto in_root = [&] {
        QList<QQuickItem *> front_first = app->root_widget->childItems();
        std::reverse(front_first.begin(), front_first.end());
        return front_first.count(app->vis_layout_manager) == 1 && app->vis_layout_manager->parentItem() == app->root_widget &&
               front_first.indexOf(app->vis_layout_manager) == front_first.indexOf(app->main_frame.data()) + 1 &&
               app->vis_layout_manager->size() == app->root_widget->size();
    };
    const auto saved = [] { return loadsave::get_settings_object(DisplaySettings::VIS_WIDGET_FILE).value_or(nullptr); };
    // The page as the Display menu makes it, and its switch once it has read the setting.
    const auto open_page = [&] {
        MenuPanel made = panel_registry::make_panel(QStringLiteral("DisplaySettings"));
        auto *page = qobject_cast<DisplaySettings *>(made.object);
        EXPECT_TRUE(page);
        return page;
    };
    const struct {
        bool switch_to;
        int presses;
    } steps[] = {{false, 1}, {true, 2}, {false, 2}, {true, 1}};
    start(options());
    ASSERT_TRUE(in_root());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.switch_to ? "on" : "off");
        DisplaySettings *page = open_page();
        ASSERT_TRUE(page);
        EXPECT_TRUE(run_until([&] { return page->visualisation_3d() == !step.switch_to; }, 2s))
            << "the switch does not show the setting read at start";
        for (int i = 0; i < step.presses; ++i)
            page->toggle_3d_visualisation(step.switch_to);
        EXPECT_EQ(saved(), loadsave::Json(step.switch_to));
        EXPECT_EQ(in_root(), step.switch_to);
        if (!step.switch_to)
            EXPECT_EQ(app->vis_layout_manager->parentItem(), nullptr);
        delete page;
        app.reset();
        DataLogging::delete_all();
        start(options());
        EXPECT_EQ(in_root(), step.switch_to) << "the switch did not hold across the restart";
    }

    DisplaySettings *page = open_page();
    ASSERT_TRUE(page);
    // The help button's saved state comes back first.
    run_for(HUDButtonListHelp::restore_delay + 200ms);
    HUDButtonListHelp *help = app->main_background->hud_help();
    help->set_button_state(QStringLiteral("down"));
    EXPECT_TRUE(page->help_enabled());
    help->set_button_state(QStringLiteral("normal"));
    EXPECT_FALSE(page->help_enabled());
    page->set_help_enabled(true);
    EXPECT_EQ(help->button_state(), QStringLiteral("down"));
    page->set_help_enabled(false);
    EXPECT_EQ(help->button_state(), QStringLiteral("normal"));
    page->set_error_popup_enabled(false);
    EXPECT_FALSE(HelpSection::error_popup_enabled);
    page->set_error_popup_enabled(true);
    EXPECT_TRUE(HelpSection::error_popup_enabled);
    delete page;
}

TEST_F(AppTest, TheCrashWindowShowsTheErrorAndCloses)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    HCCrashApp crash(version_line(), QStringLiteral("std::runtime_error: the arm fell over\n  caused by std::logic_error: gravity"),
                     QDir::currentPath());
    ASSERT_TRUE(crash.show());
    QQuickWindow *window = crash.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    EXPECT_EQ(window->title(), QStringLiteral("Halcyra Control Error Report"));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    auto *subject = window->findChild<QQuickItem *>(QStringLiteral("subject"));
    auto *error = window->findChild<QQuickItem *>(QStringLiteral("error_string"));
    ASSERT_TRUE(subject && error);
    EXPECT_EQ(subject->property("text").toString(), version_line());
    EXPECT_TRUE(error->property("text").toString().contains(QStringLiteral("caused by std::logic_error: gravity")));
    run_for(50ms);
    const QImage picture = window->grabWindow();
    picture.save(artifact(QStringLiteral("crash_window.png")));
    EXPECT_TRUE(same_colour(picture.pixelColor(2, 2), zvstyle_v3::colors::BACKGROUND_COLOUR));

    // The close button ends the crash window's run.
    auto *close = window->findChild<QQuickItem *>(QStringLiteral("close_button"));
    ASSERT_TRUE(close);
    QTimer::singleShot(0, close, [close] { QMetaObject::invokeMethod(close, "clicked"); });
    QTimer::singleShot(3000, [] { QCoreApplication::exit(99); });
    crash.run();
    EXPECT_FALSE(window->isVisible());
}

} // namespace
