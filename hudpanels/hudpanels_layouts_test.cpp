// The main screen's layout files under the test display: every file loads without warnings; the
// main screen with each settings menu open, kept as pictures in test_artifacts/, and the devices
// menu of the station's own wiring with its default arm; the emergency stop takes its presses
// even under an overlay and a modal popup.
#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "built_arm_configurations.h"
#include "devicemanager/devicemanager.h"
#include "global_settings.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/hudpanels_qml.h"
#include "manager/interactive_tutorial_manager.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"
#include "hudpanels/settings_menus.h"
#include "hudpanels/station_services.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "testing/qmltesting.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include "zvstyle_v3/zvstyle.h"
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The folder is made under the current directory on each call; mkpath also succeeds when it
// already exists. Its result is not looked at, so a folder that can't be made shows up as a failed
// save in the callers that check it.
QString artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}

// Runs the event loop for at least 5 ms a round, so the default of 10 rounds gives about 50 ms for
// bindings, layout and drawing to catch up. It waits for time, not for a condition: a check placed
// after it relies on the change being done by then.
void settle(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// Items as drawn: depth first through the visual children, in their order.
void walk(QQuickItem *item, const std::function<void(QQuickItem *)> &fn)
{
    fn(item);
    for (QQuickItem *c : item->childItems())
        walk(c, fn);
}

// Gives the first match in drawing-tree order, or null. The walk can't be stopped early, so the
// test on found keeps a later item of the same name from replacing the first. Hidden items are
// found too, which is why callers check isVisible separately.
QQuickItem *find_item(QQuickItem *root, const QString &name)
{
    QQuickItem *found = nullptr;
    walk(root, [&](QQuickItem *i) {
        if (!found && i->objectName() == name)
            found = i;
    });
    return found;
}

// Members are destroyed in reverse order, so settings outlives the controller that is given its
// address, and home, declared first, goes last. The screen item is a raw pointer owned by the
// fixture: a test that deletes it itself must set main to null, or TearDown deletes it twice.
class MainScreenLayouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The station's own application object: the stored-data plot needs it.
        station_test_app();
        engine = zvstyle_v3::qmltest::make_engine();
        // Registration comes before any load, because the layouts can only use types the QML
        // engine already knows. SetUp runs for every test, so within one process these calls are
        // repeated.
        hudpanels::register_types();
        tutorials::register_types();
        hudpanels_modules::register_panels();
        services.windows = false;
        // The entries point to bare QObjects of the fixture, so the menus get distinct, living
        // objects without any real product behind them. The list is built anew on each call.
        services.products = [this] {
            return std::vector<ProductEntry>{{&arm_a, "Manipulator 0", "HS1_ACTUATOR", "ProductVelto5"},
                                             {&arm_b, "Manipulator 1", "HS2_ACTUATOR", "ProductMorvic7"},
                                             {&lamp, "Light", "ALTERNATIVE", "ProductHL"}};
        };
        services.controllers = [this] { return std::vector<ControllerEntry>{{&master, "Master Arm 0", "Master Arm"}}; };
        services.any_logger_enabled = [] { return true; };
        services.logging_now = [] { return false; };
        // The callbacks above are filled in first, since the controller receives services here.
        // Tests that need the station's real lists replace this controller before they load the
        // screen.
        controller = std::make_unique<HCMainBackgroundWidget>(services, &settings);
        window = std::make_unique<QQuickWindow>();
        // The station's window colour: the main frame itself is see-through.
        window->setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window->resize(1280, 800);
        window->show();
        // Grabbing pictures and sending clicks need a window that is really shown. A failure here
        // skips the test body, but TearDown still runs, with main still null.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The item goes first because its bindings refer to the controller and it is shown in the
        // window. Deleting null is harmless, so tests that never set main, or have already cleared
        // it, need nothing special.
        delete main;
        window.reset();
        controller.reset();
    }

    // Loads one layout file, relative to the current directory, and shows it in the window. The
    // caller owns the returned item. Null means the file did not compile, could not be created or
    // has a root that is not a visual item.
    QQuickItem *load(const QString &file, QObject *with_controller)
    {
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
        EXPECT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
        if (!component.isReady())
            return nullptr;
        QVariantMap initial;
        // The controller is passed as an initial property so that it is set before the layout's
        // bindings are first evaluated. With null the property is left alone, and the layout has
        // to manage without one.
        if (with_controller)
            initial.insert(QStringLiteral("controller"), QVariant::fromValue(with_controller));
        QObject *made = component.createWithInitialProperties(initial);
        EXPECT_TRUE(made) << file.toStdString() << ": " << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(made);
        if (item) {
            // This sets the visual parent only, not the owner, so destroying the window would not
            // delete the item. The size is copied once here, so a test that wants another window
            // size resizes before it loads.
            item->setParentItem(window->contentItem());
            item->setSize(window->size());
        }
        return item;
    }

    // Searches below main only, so main must be loaded first. Items placed directly in the window,
    // such as a test's own overlay, are not found.
    QQuickItem *child(const char *name) const { return find_item(main, QString::fromLatin1(name)); }

    TempHome home;
    GlobalSettings settings;
    QObject arm_a, arm_b, lamp, master;
    MainScreenServices services;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<HCMainBackgroundWidget> controller;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *main = nullptr;
};

TEST_F(MainScreenLayouts, EveryLayoutFileLoadsWithoutWarnings)
{
    for (const QString folder : {QStringLiteral("hudpanels"), QStringLiteral("hudpanels/modules"),
                                 QStringLiteral("hudpanels/modules/control_panel_extensions")}) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
        // Without this, a wrong working directory would give an empty list and the test would pass
        // without loading anything. The listing does not descend, which is why the subfolders are
        // named separately.
        ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
        for (const QString &file : files) {
            // A new recorder for each file, made before the load, ties each warning to the file
            // that caused it and also catches those raised while the file is compiled and created.
            zvstyle_v3::qmltest::WarningRecorder warnings;
            QQuickItem *item = load(folder + u'/' + file, nullptr);
            settle(2);
            EXPECT_TRUE(warnings.warnings().isEmpty()) << file.toStdString() << ":\n"
                                                       << warnings.warnings().join(u'\n').toStdString();
            // Removed before the next file is loaded, so that no earlier layout is still in the
            // window to add warnings to another file's recorder.
            delete item;
        }
    }
}

TEST_F(MainScreenLayouts, MainScreenWithEachSettingsMenuOpen)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
    ASSERT_TRUE(main);
    settle();
    // Kept as the reference picture: each open menu must later differ from it.
    const QImage closed = window->grabWindow();
    EXPECT_TRUE(closed.save(artifact(QStringLiteral("main_screen_closed.png"))));
    EXPECT_TRUE(child("HUDEmergencyStop")->isVisible());
    // A data logger is enabled here, so the record button is on the screen from the start.
    EXPECT_TRUE(child("HUDDataloggerEnableWidget")->isVisible());

    controller->hud_settings()->set_button_state("down");
    settle();
    HUDSettingsTabPanel *menu = controller->hud_settings()->settings_panel();
    // Each row names the settings item to press, the objectName of the layout it should show and,
    // optionally, an item to press inside that menu. Null leaves the menu as it opens. The order
    // matters: display comes last, after tools has opened about, and the check after the loop
    // depends on that.
    const struct {
        const char *item;
        const char *layout;
        const char *open;
    } menus[] = {{"port", "ConnectionsLayout", nullptr},
                 {"device", "DevicesLayout", "product_0"},
                 {"controller", "ControllerLayout", nullptr},
                 {"tools", "ToolsLayout", "about"},
                 {"display", "DisplayLayout", nullptr}};
    for (const auto &m : menus) {
        menu->item(QString::fromLatin1(m.item))->set_down(true);
        settle();
        // The settings item's target is the list model behind the layout. It serves both to press
        // an item inside the menu and, further down, to work out what should be drawn.
        auto *sub = qobject_cast<MenuList *>(menu->item(QString::fromLatin1(m.item))->target_widget());
        if (m.open)
            sub->item(QString::fromLatin1(m.open))->set_down(true);
        settle();
        QQuickItem *layout = child(m.layout);
        ASSERT_TRUE(layout) << m.layout;
        EXPECT_TRUE(layout->isVisible());
        // Every tab of the menu is drawn, in the model's order.
        QStringList drawn, help_names;
        walk(layout, [&](QQuickItem *tab) {
            // isVisible takes the parents into account, so a tab inside a hidden container is not
            // counted even if its own flag is set.
            if (tab->inherits("ZVIconTabItem") && tab->isVisible()) {
                drawn << tab->property("text").toString();
                // Hover help names every tab by its item's help name.
                auto *marker = qobject_cast<HelpLayer *>(qmlAttachedPropertiesObject<HelpLayer>(tab, false));
                // The lookup is told not to create a missing marker, so a tab without one gives
                // null. The placeholder text then makes the comparison below fail with a readable
                // reason instead of a crash.
                help_names << (marker ? marker->help_name() : QStringLiteral("(no marker)"));
            }
        });
        QStringList expected, expected_help;
        for (MenuItem *item : sub->items()) {
            expected << item->text();
            // An item without a help name is expected to use its text: one with the text Light and
            // an empty help name must carry the marker name Light.
            expected_help << (item->help_name().isEmpty() ? item->text() : item->help_name());
        }
        // The lists are compared in order, so a missing, extra or misplaced tab fails, not just a
        // wrong text.
        EXPECT_EQ(drawn, expected) << m.layout;
        EXPECT_EQ(help_names, expected_help) << m.layout;
        const QImage shot = window->grabWindow();
        EXPECT_TRUE(shot.save(artifact(QStringLiteral("main_screen_%1.png").arg(QString::fromLatin1(m.item)))));
        EXPECT_NE(shot, closed);
    }
    EXPECT_TRUE(child("AboutPanel") == nullptr) << "the about panel stays only while its menu is open";
    // The panel was just found to be gone, so opening it a second time shows that it can be made
    // again after it was removed.
    menu->item(QStringLiteral("tools"))->set_down(true);
    menu->tools()->item(QStringLiteral("about"))->set_down(true);
    settle();
    ASSERT_TRUE(child("AboutPanel"));
    EXPECT_TRUE(child("AboutPanel")->isVisible());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST_F(MainScreenLayouts, TheFactoryTabDrawsItsEighteenToolsInsideTheWindow)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
    ASSERT_TRUE(main);
    settle();
    HUDButtonListFactory *factory = controller->hud_factory();
    // These presses only unlock; the state is not checked between them. The separate press after
    // the loop must bring the panel up, so UNLOCK_PRESSES + 1 presses are made in all.
    for (int i = 0; i < HUDButtonListFactory::UNLOCK_PRESSES; ++i) {
        factory->set_button_state("down");
        settle(1);
    }
    factory->set_button_state("down");
    settle();
    ASSERT_TRUE(factory->shown());
    QQuickItem *tab = child("HUDFactoryTabPanel");
    ASSERT_TRUE(tab);
    QStringList drawn;
    walk(tab, [&](QQuickItem *item) {
        if (item->inherits("ZVIconTabItem") && item->isVisible())
            drawn << item->property("text").toString();
    });
    // The expected texts come from the panel's own model, so a tool added there must also appear
    // on screen without a change to this test.
    QStringList expected;
    for (MenuItem *item : factory->factory_panel()->items())
        expected << item->text();
    EXPECT_EQ(drawn, expected);
    // The tab's rectangle is moved into window coordinates before the comparison. Touching the
    // edge still counts as inside: in the 800 high window a bottom at 800 passes and one at 801
    // fails.
    const QRectF on_screen = tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height()));
    EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(on_screen));
    EXPECT_TRUE(window->grabWindow().save(artifact(QStringLiteral("main_screen_factory_tab.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// The control section's panels (here the arm control panel and its target-pose panel) stand
// beside the data-logging button when the window has room for them there, else above it: in
// no window does its edge cut one off, and none covers the button.
TEST_F(MainScreenLayouts, TheControlSectionsPanelsStayInsideTheWindow)
{
    const struct {
        int width, height;
        bool beside;
    } windows[] = {{1920, 1080, true}, {1280, 800, true}, {900, 700, false}};
    for (const auto &w : windows) {
        SCOPED_TRACE(w.width);
        // Resized before the load, because load gives the item the window's size at that moment.
        window->resize(w.width, w.height);
        main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
        ASSERT_TRUE(main);
        // The panel and side are locals of one round, while the controller lives through all of
        // them. Both must be taken out of the section before the round ends, or it would be left
        // with pointers to destroyed objects.
        HUD3DArmControlPanel panel(controller->section_control(), nullptr);
        panel.open_panel();
        KinematicControlPanel side;
        controller->section_control()->insert(HUD3DArmControlPanel::SIDE_PANEL_INDEX, &side, KinematicControlPanel::LAYOUT);
        settle();
        // A missing item gives an empty rectangle, which the assertions below catch before any
        // position is compared.
        const auto rect_of = [&](const char *name) {
            QQuickItem *item = child(name);
            return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const QRectF screen(0, 0, w.width, w.height);
        const QRectF button = rect_of("HUDDataloggerEnableWidget");
        ASSERT_FALSE(button.isEmpty());
        for (const char *name : {"HUD3DArmControlPanel", "KinematicControlPanel"}) {
            const QRectF r = rect_of(name);
            ASSERT_FALSE(r.isEmpty()) << name;
            EXPECT_TRUE(screen.contains(r)) << name << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            EXPECT_FALSE(r.intersects(button)) << name;
            // Being above means that the panel ends at or before the button's top. With the
            // button's top at 600, a panel ending at 590 is right for the 900 wide window and
            // wrong for the two wider ones. Beside is not measured directly: it is not above,
            // together with no overlap.
            EXPECT_EQ(r.bottom() <= button.top(), !w.beside) << name;
        }
        window->grabWindow().save(artifact(QStringLiteral("main_screen_control_%1.png").arg(w.width)));
        controller->section_control()->remove(&side);
        panel.close_panel();
        delete main;
        // Cleared so that neither the next round nor TearDown touches the deleted screen.
        main = nullptr;
    }
}

// The station's own lists: the arm the station starts with is in the devices menu, as the
// operator sees it.
TEST_F(MainScreenLayouts, DevicesMenuOfTheStationShowsItsDefaultArm)
{
    std::unique_ptr<CommConnection> fallback;
    if (CommConnection::connections().empty()) {
        fallback = std::make_unique<CommConnection>();
        fallback->name = QStringLiteral("NONE");
    }
    use_built_arm_configurations();
    register_product_classes();
    std::unique_ptr<SelectedDeviceManager> selection;
    // Made only if none exists yet. Otherwise selection stays null, and the test does not delete
    // an instance it doesn't own.
    if (!SelectedDeviceManager::instance)
        selection = std::make_unique<SelectedDeviceManager>();
    // The arm a first start makes, held as the application holds it.
    QObject station;
    // The owner is a local object, so this pointer must be cleared again before the test returns.
    DeviceManager::set_owner(&station);
    ASSERT_TRUE(DeviceManager::load_default_product());
    // Reset on its own line so that the fixture's controller is gone before the new one is built;
    // a plain assignment would build the new one first and have both alive for a moment.
    controller.reset();
    controller = std::make_unique<HCMainBackgroundWidget>(station_services(&station), &settings);

    zvstyle_v3::qmltest::WarningRecorder warnings;
    main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
    ASSERT_TRUE(main);
    controller->hud_settings()->set_button_state("down");
    settle();
    HUDSettingsTabPanel *menu = controller->hud_settings()->settings_panel();
    menu->item(QStringLiteral("device"))->set_down(true);
    settle();
    QQuickItem *layout = child("DevicesLayout");
    ASSERT_TRUE(layout);
    QStringList drawn;
    walk(layout, [&](QQuickItem *tab) {
        if (tab->inherits("ZVIconTabItem") && tab->isVisible())
            drawn << tab->property("text").toString();
    });
    // The fixture's own list would draw three tabs, so exactly one shows that the products now
    // come from the station's services.
    EXPECT_EQ(drawn, QStringList{QStringLiteral("Manipulator 0")});
    EXPECT_EQ(menu->devices()->items().front()->image(), QString::fromLatin1(menu_images::DEVICE_A));
    EXPECT_TRUE(window->grabWindow().save(artifact(QStringLiteral("main_screen_device_station.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    // The screen goes before the products it shows.
    delete main;
    main = nullptr;
    controller.reset();
    // Comes after the controller is gone and before station is destroyed on return, so the device
    // manager keeps no pointer to a dead object for later tests.
    DeviceManager::set_owner(nullptr);
}

// The station's own wiring: the Ports menu's tab opens its connection's card, the Tools menu's
// Datalogger item the first logger's card, each drawn in the panel area.
TEST_F(MainScreenLayouts, PortsAndDataloggerCardsOpenFromTheirMenus)
{
    std::unique_ptr<CommConnection> fallback;
    if (CommConnection::connections().empty()) {
        fallback = std::make_unique<CommConnection>();
        fallback->name = QStringLiteral("NONE");
    }
    CommConnection link;
    link.name = QStringLiteral("Bench link");
    // Loggers are shared by the whole process, so any left by other tests are removed first and
    // exactly one is made for the menu to offer.
    DataLogging::delete_all();
    DataLogging::create();
    controller.reset();
    controller = std::make_unique<HCMainBackgroundWidget>(station_services(), &settings);

    zvstyle_v3::qmltest::WarningRecorder warnings;
    main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
    ASSERT_TRUE(main);
    controller->hud_settings()->set_button_state("down");
    settle();
    HUDSettingsTabPanel *menu = controller->hud_settings()->settings_panel();
    const struct {
        const char *menu_item;
        const char *card;
        const char *picture;
    } cards[] = {{"port", "ConnectionSetup", "main_screen_connection_setup.png"},
                 {"tools", "DataloggerSetup", "main_screen_datalogger_setup.png"}};
    for (const auto &c : cards) {
        SCOPED_TRACE(c.card);
        menu->item(QString::fromLatin1(c.menu_item))->set_down(true);
        settle();
        auto *sub = qobject_cast<MenuList *>(menu->item(QString::fromLatin1(c.menu_item))->target_widget());
        ASSERT_TRUE(sub);
        // The first item is taken whatever it is called. For the ports menu that may be a
        // connection other than Bench link, which does no harm, as only the card's appearance is
        // checked and not its contents.
        MenuItem *item = sub->items().front();
        item->set_down(true);
        // Three times the default, at least 150 ms, before the card is looked up and its picture
        // taken.
        settle(30);
        QQuickItem *drawn = child(c.card);
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(drawn->isVisible());
        // Read by name through the meta-object, so one check fits both kinds of card. A target
        // without such a property reads as false and fails.
        EXPECT_TRUE(item->target_widget()->property("shown").toBool());
        EXPECT_TRUE(window->grabWindow().save(artifact(QString::fromLatin1(c.picture))));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    delete main;
    main = nullptr;
    // The screen and its controller go before the loggers they show are deleted.
    controller.reset();
    DataLogging::delete_all();
}

TEST_F(MainScreenLayouts, EmergencyStopTakesItsPressesUnderAnOverlayAndAModalPopup)
{
    main = load(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), controller.get());
    ASSERT_TRUE(main);
    // Above everything: a panel that swallows touches, a tutorial-like catch-all and a modal popup.
    QQmlComponent component(engine.get());
    // The root counts in taken the presses that reach its mouse area, which is how the test tells
    // whether a press went past the emergency stop. The popup covers the whole 1280 by 800 window,
    // the size set in SetUp.
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport zvstyle_v3\n"
                      "Item { anchors.fill: parent; z: 1000\n"
                      "  property int taken: 0\n"
                      "  ZVTransparentBox { anchors.fill: parent; background_color: '#80000000' }\n"
                      "  MouseArea { anchors.fill: parent; onPressed: parent.taken++ }\n"
                      "  Popup { visible: true; modal: true; x: 0; y: 0; width: 1280; height: 800 }\n"
                      "}\n",
                      QUrl(QStringLiteral("overlay.qml")));
    auto *overlay = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(overlay) << component.errorString().toStdString();
    // Placed beside main under the same parent, where its z of 1000 puts it on top. It is created
    // without a visual parent, so its anchors only fill the window from here on.
    overlay->setParentItem(window->contentItem());
    settle();
    QQuickItem *button = child("estop_button");
    ASSERT_TRUE(button);
    // Mouse events are sent in window coordinates, so the button's centre is converted from its
    // own coordinates first.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    HUDEmergencyStop *estop = controller->hud_emergencystop();

    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    settle(2);
    EXPECT_TRUE(estop->estop_enabled());
    EXPECT_EQ(overlay->property("taken").toInt(), 0);
    // Within the guard a press anywhere re-engages and goes no further.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(640, 400));
    EXPECT_TRUE(estop->estop_enabled());
    EXPECT_EQ(overlay->property("taken").toInt(), 0);
    // After the guard a press elsewhere is the overlay's; one on the button releases.
    HUDEmergencyStop::TOUCH_GUARD = 0ms;
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(640, 400));
    EXPECT_TRUE(estop->estop_enabled());
    // The fourth press of the sequence: the first engaged the stop, the second fell within the
    // guard, the third missed the button, and only this one, on the button with the guard over,
    // releases it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    EXPECT_FALSE(estop->estop_enabled());
    HUDEmergencyStop::TOUCH_GUARD = 1000ms;
    // The window's content item is only its visual parent, so the test has to delete it itself.
    delete overlay;
}

} // namespace
