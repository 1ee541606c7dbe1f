// The tours on the real main screen (the 3D view behind it) under the test display, driven by
// presses: the onboarding tour runs from its welcome page to its end through the real menus and
// every step, the 3D view's and its home button's among them; the device-setup tour's
// first action steps open the real menus; the emergency stop engages under every kind of step.
// Pictures of the welcome page, the step on the settings button and the step on the emergency
// stop are kept in test_artifacts/.
#include "manager/interactive_tutorial_manager.h"

#include "global_settings.h"
#include "gui_test_app.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/hudpanels_qml.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/settings_menus.h"
#include "qt_test_support.h"
#include "temp_home.h"
#include "view_layout_manager/view_layout_manager.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Visits an item before its children, and the children in their list order. shown_item() keeps the
// last match, so its result depends on this order.
void walk(QQuickItem *item, const std::function<void(QQuickItem *)> &fn)
{
    fn(item);
    for (QQuickItem *c : item->childItems())
        walk(c, fn);
}

// GuiAppFirst is the first base because bases are constructed in the order listed and before the
// members, so its setup comes ahead of every Qt object held here.
class TutorialMainScreen : public GuiAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        // These waits are static and so outlive a single test. They are shortened to keep the
        // tours quick, and TearDown() sets them to 50 ms and 500 ms.
        RelativeLayoutInteractiveTutorialStep::ACTION_WAIT = 1ms;
        RelativeLayoutInteractiveTutorialStep::NEW_ITEM_WAIT = 20ms;
        engine = zvstyle_v3::qmltest::make_engine();
        hudpanels::register_types();
        tutorials::register_types();
        hudpanels_modules::register_panels();
        // The services report no products, no controllers and no logging, so the screen does not
        // depend on what the machine has.
        services.windows = false;
        services.products = [] { return std::vector<ProductEntry>{}; };
        services.controllers = [] { return std::vector<ControllerEntry>{}; };
        services.any_logger_enabled = [] { return false; };
        services.logging_now = [] { return false; };
        manager = std::make_unique<InteractiveTutorialManager>();
        controller = std::make_unique<HCMainBackgroundWidget>(services, &settings);
        navigator = std::make_unique<HCNavigator>(controller.get());
        window = std::make_unique<QQuickWindow>();
        window->setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window->resize(1280, 800);
        window->show();
        // Clicks and grabbed pictures need a window that is really exposed, so the setup stops
        // here if it never is.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The 3D view behind the main screen, with the tour's steps on it and on its home button,
        // as the station places them.
        view_layout = std::make_unique<ViewLayoutManager>(VisContext{engine.get(), QDir::currentPath()}, window->contentItem());
        // The view is given the window's size before the steps are placed on it, and the main
        // screen gets the same size later, so the two cover each other.
        view_layout->setSize(window->size());
        view_steps = hudpanels::place_view_tour_steps(*engine, QDir::currentPath(), view_layout->viewport(1));
        ASSERT_EQ(view_steps.size(), 2u);
        // The path is taken from the current directory, so the test has to be run from the folder
        // that contains hudpanels/.
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                                  QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"))));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The controller is handed over as an initial property, so the bindings in the QML already
        // find it when they are first evaluated.
        main = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller.get())}}));
        ASSERT_TRUE(main);
        // Parented after the 3D view, which makes it a later sibling in the window and so puts it
        // in front of the view.
        main->setParentItem(window->contentItem());
        main->setSize(window->size());
        QTest::qWait(50);
    }
    void TearDown() override
    {
        // The main item goes before the window that holds its parent item and before the
        // controller its QML refers to. The navigator also goes before the controller, whose
        // pointer it was given. Deleting a null `main` is harmless if SetUp() stopped early.
        manager.reset();
        delete main;
        view_layout.reset();
        navigator.reset();
        window.reset();
        controller.reset();
        RelativeLayoutInteractiveTutorialStep::ACTION_WAIT = 50ms;
        RelativeLayoutInteractiveTutorialStep::NEW_ITEM_WAIT = 500ms;
    }

    // The visible item of that name drawn last (on top), or null.
    QQuickItem *shown_item(const char *name) const
    {
        QQuickItem *found = nullptr;
        walk(window->contentItem(), [&](QQuickItem *i) {
            if (i->objectName() == QLatin1String(name) && i->isVisible() && i->window())
                found = i;
        });
        return found;
    }
    // Scene coordinates are the window's own coordinates, which is what the simulated mouse click
    // takes.
    static QPoint centre(QQuickItem *i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QPoint p)
    {
        // The short wait runs the event loop, so that handlers set off by the click can act before
        // the caller looks.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, p);
        QTest::qWait(10);
    }
    // Presses the visible Next button. False means that the current step shows none, which lets
    // the caller report the step's number.
    bool press_next()
    {
        QQuickItem *next = shown_item("tutorial_next");
        if (!next)
            return false;
        click(centre(next));
        return true;
    }
    // The picture is only stored, not compared with another. The check fails only when it cannot
    // be saved.
    void picture(const char *name) { EXPECT_TRUE(window->grabWindow().save(test_artifact(QString::fromLatin1(name)))); }
    HUDEmergencyStop *estop() const { return controller->hud_emergencystop(); }
    QPoint estop_centre() const
    {
        // Searches below the main screen only and, unlike shown_item(), does not ask whether the
        // button is visible.
        QQuickItem *button = nullptr;
        walk(main, [&](QQuickItem *i) {
            if (i->objectName() == QLatin1String("estop_button"))
                button = i;
        });
        return centre(button);
    }

    // Members are destroyed in reverse order, so the temporary home, the settings and the engine
    // outlast whatever was built on them. `main` is a plain pointer and is deleted by TearDown().
    TempHome home;
    GlobalSettings settings;
    MainScreenServices services;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<InteractiveTutorialManager> manager;
    std::unique_ptr<HCMainBackgroundWidget> controller;
    std::unique_ptr<HCNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ViewLayoutManager> view_layout;
    std::vector<QPointer<QQuickItem>> view_steps;
    QQuickItem *main = nullptr;
};

TEST_F(TutorialMainScreen, TheOnboardingTourRunsToItsEndThroughTheRealMenus)
{
    // Created before the tour starts, so that warnings from its first page are recorded too.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    manager->start_onboarding();
    ASSERT_EQ(manager->vtt->current_number(), 1.0);
    QTest::qWait(50);
    ASSERT_TRUE(shown_item("tutorial_page"));
    picture("tutorial_onboarding_welcome.png");

    std::vector<double> visited;
    // The guard ends the loop after 40 rounds, so a tour that went in circles would fail the
    // checks below instead of hanging.
    for (int guard = 0; manager->vtt->running() && guard < 40; ++guard) {
        const double at = *manager->vtt->current_number();
        visited.push_back(at);
        if (at == 6)
            picture("tutorial_onboarding_emergency_stop.png");
        if (at == 2 || at == 4) {
            // The steps frame the 3D view the operator sees and its home button, both on the screen.
            auto *step = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->vtt->current_step());
            QQuickItem *view = view_layout->viewport(1);
            QQuickItem *framed = at == 2 ? view : view->findChild<QQuickItem *>(QStringLiteral("home_button"));
            ASSERT_TRUE(step && framed);
            EXPECT_TRUE(framed->isVisible()) << "the framed item is not on the screen";
            // The framed item's rectangle is mapped to the scene because the focus area is given
            // there. The equality is exact, so a frame that is shifted or has a margin fails.
            EXPECT_EQ(step->focus_area(), framed->mapRectToScene(QRectF(0, 0, framed->width(), framed->height())));
            EXPECT_FALSE(step->focus_area().isEmpty());
            if (at == 4)
                picture("tutorial_onboarding_home_button.png");
        }
        ASSERT_TRUE(press_next()) << "no Next at step " << at;
        // The step changes through the event loop. running() is asked first because the number is
        // dereferenced only while the tour still runs.
        ASSERT_TRUE(run_until([&] { return !manager->vtt->running() || *manager->vtt->current_number() != at; }));
    }
    EXPECT_FALSE(manager->vtt->running());
    // Following Next goes from 13 straight to 15, and every step visited appears once.
    EXPECT_EQ(visited, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17}));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// The steps are driven by clicks on the spot each one frames, so a step that kept the press from
// the real button below would stop the tour.
TEST_F(TutorialMainScreen, TheDeviceSetupTourOpensTheRealMenusAndFollowsTheNewPort)
{
    manager->dst->start_tutorial();
    ASSERT_TRUE(press_next()); // welcome
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 2.0; }));
    QTest::qWait(50);
    picture("tutorial_settings_button.png");
    auto *settings_step = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step());
    ASSERT_TRUE(settings_step);
    click(settings_step->focus_area().center().toPoint());
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 3.0; }));
    EXPECT_TRUE(controller->hud_settings()->shown()) << "the press opened the settings menu once";

    click(qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step())->focus_area().center().toPoint());
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 4.0; }));
    // Counted before the click, so that exactly one added port can be checked whatever number
    // there was at the start.
    const qsizetype ports = navigator->get_port_list().size();
    click(qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step())->focus_area().center().toPoint());
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 5.0; }, 3000ms));
    EXPECT_EQ(navigator->get_port_list().size(), ports + 1) << "one new connection";
    // The next step sits on the newest port tab; pressing it opens the connection's card, whose
    // name field and method selector carry the next steps.
    auto *open_port = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step());
    ASSERT_TRUE(open_port && open_port->shown());
    EXPECT_FALSE(open_port->focus_area().isEmpty());
    click(open_port->focus_area().center().toPoint());
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 6.0; }, 3000ms));
    QQuickItem *name_input = shown_item("name_input");
    ASSERT_TRUE(name_input);
    auto *name_step = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step());
    // The step must frame the very field found on the screen, compared in scene coordinates.
    EXPECT_EQ(name_step->focus_area(), name_input->mapRectToScene(QRectF(0, 0, name_input->width(), name_input->height())));
    ASSERT_TRUE(press_next());
    ASSERT_TRUE(run_until([&] { return manager->dst->current_number() == 7.0; }));

    // A network method puts the address and port steps before the devices menu.
    QQuickItem *spinner = shown_item("method_spinner");
    ASSERT_TRUE(spinner);
    // Calls the selector's `chosen` directly with "UDP" in place of opening its list and clicking
    // an entry.
    QMetaObject::invokeMethod(spinner, "chosen", Q_ARG(QString, QStringLiteral("UDP")));
    std::vector<double> order;
    for (int guard = 0; manager->dst->running() && guard < 5; ++guard) {
        const double at = *manager->dst->current_number();
        order.push_back(at);
        // Step 70 is recorded and then ends the loop without a press, since only the path up to it
        // is checked.
        if (at >= 70)
            break;
        ASSERT_TRUE(press_next()) << "no Next at step " << at;
        ASSERT_TRUE(run_until([&] { return *manager->dst->current_number() != at; }));
    }
    // After the method step 7 come the two extra steps 61 and 62, and only then 70.
    EXPECT_EQ(order, (std::vector<double>{7, 61, 62, 70}));
    manager->dst->cancel_tutorial();
}

// Under a page, under a step that frames the stop itself, under an interactive step: a press on
// the stop engages it.
TEST_F(TutorialMainScreen, TheEmergencyStopEngagesUnderEveryKindOfStep)
{
    // With the guard at zero, two clicks in quick succession both count. It is static, so the test
    // sets it to 1000 ms at the end.
    HUDEmergencyStop::TOUCH_GUARD = 0ms;
    const struct {
        const char *what;
        InteractiveTutorial *tutorial;
        double number;
    } cases[] = {
        {"welcome page", manager->vtt, 1},
        {"the step on the stop itself", manager->vtt, 6},
        {"an interactive action step", manager->dst, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.tutorial->start_tutorial();
        // Steps are advanced by direct calls, so action steps need no real press on the way. For
        // the welcome page the loop does nothing, as the tour is already at 1.
        while (c.tutorial->running() && *c.tutorial->current_number() < c.number)
            c.tutorial->next_step();
        ASSERT_EQ(c.tutorial->current_number(), c.number);
        QTest::qWait(20);
        click(estop_centre());
        EXPECT_TRUE(estop()->estop_enabled());
        // A second press releases the stop, which proves that it toggles and leaves it disengaged
        // for the next case.
        click(estop_centre());
        EXPECT_FALSE(estop()->estop_enabled());
        c.tutorial->cancel_tutorial();
    }
    HUDEmergencyStop::TOUCH_GUARD = 1000ms;
}

} // namespace
