// The feedback monitor following simulated arms through the real connection server child: which
// graphs it shows, what it polls on which product, and its keys; drawn collapsed and expanded.
#include "hudpanels/modules/expanding_monitor.h"
#include "hudpanels/modules/display_settings.h"
#include "hudpanels/modules/monitor_panel.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "products/master_arm/master_arm.h"
#include "products/product_hl.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvstyle.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The tests look for this packet among a product's heartbeats. The graphs do not poll it on their
// own, so finding it there shows that a graph's choice put it there.
const int TEMPERATURE = int(PacketID::INTERNAL_TEMPERATURE);

// The monitor draws Qt Charts, which need a QApplication.
struct WidgetsAppFirst {
    WidgetsAppFirst()
    {
        // QApplication takes argc by reference and keeps using argv, so both must outlive this
        // constructor; hence the statics and the null that ends argv.
        static int argc = 1;
        static char name[] = "hc_monitor_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            give_test_runtime_dir();
            // Never deleted, so one application serves every test in the process; the check above
            // keeps a second fixture from making another.
            new QApplication(argc, argv);
        }
    }
};

// Bases are constructed in the order they are named, so the QApplication exists before
// ArmLinkTest's constructor runs. Swapping the two would lose that.
class MonitorTest : public WidgetsAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        // A fatal failure or a skip in the base only returns from the base's SetUp, so it has to
        // be asked for here before the settings are touched.
        if (HasFatalFailure() || IsSkipped())
            return;
        // Each test starts outside factory mode; the one that needs the other packets switches it
        // on itself.
        settings->set_factory_mode(false);
    }
    void TearDown() override
    {
        // The order matters: the monitor lets go of its arms before the fixture's own teardown
        // runs, and the window goes before the engine that was made ahead of it.
        monitor.reset();
        window.reset();
        engine.reset();
        ArmLinkTest::TearDown();
    }
    ProductArm &simulated(const char *cls)
    {
        ProductArm &arm = make(cls);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. An arm that fails to simulate is reported, but the test goes on with it.
        EXPECT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false)) << cls << " did not simulate";
        return arm;
    }
    HSProduct &product_of(const char *cls)
    {
        // Made without switching on the simulator: the lights and master arms made here are only
        // selected, and no test waits for data from them.
        return make<HSProduct>(cls, com3);
    }
    std::array<PacketGraph *, 4> graphs() const { return monitor->graphs()->graphs(); }
    // Sums over all four graphs, the fourth included even when it is not shown, so 0 means that no
    // graph is registered for anything.
    int callbacks() const
    {
        int n = 0;
        for (PacketGraph *g : graphs())
            n += g->registered_callbacks();
        return n;
    }
    // Every graph got data from the product's boards.
    bool plotting(int graph_count)
    {
        // Looks at the first `graph_count` graphs in the order position, velocity, current,
        // fourth, so 3 leaves out the fourth graph for a first-line arm. One point in a graph's
        // first plot is enough.
        return run_until(
            [&] {
                for (int i = 0; i < graph_count; ++i) {
                    const auto &plots = graphs()[size_t(i)]->plots();
                    if (plots.empty() || plots.front().points.empty())
                        return false;
                }
                return true;
            },
            std::chrono::seconds(20));
    }
    static bool polls(const HSProduct &p, int packet)
    {
        // The keys are pairs of device and packet. One device with the packet makes this true, so
        // false means that no device of the product polls it.
        for (const auto &[device, id] : p.heartbeat_callback_keys())
            if (id == packet)
                return true;
        return false;
    }

    // A 1500x900 window on screen, and the engine of what the test draws into it.
    bool show_window()
    {
        engine = zvstyle_v3::qmltest::make_engine();
        window = std::make_unique<QQuickWindow>();
        window->setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window->resize(1500, 900);
        window->show();
        // False when the window never came up; callers assert on it, since clicks and grabbed
        // pictures need an exposed window.
        return QTest::qWaitForWindowExposed(window.get());
    }

    std::unique_ptr<MonitorBoxLayout> monitor;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(MonitorTest, AFirstLineArmShowsThreeGraphsAndASecondLineArmFour)
{
    ProductArm &velto = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&velto);
    EXPECT_EQ(MonitorBoxLayout::instance, monitor.get());
    EXPECT_FALSE(monitor->graphs()->torque_shown());
    EXPECT_TRUE(plotting(3)) << "the graphs got nothing from the simulated arm";
    // The fourth graph is given the arm too, although it is not shown for this one.
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &velto);

    ProductArm &morvic = simulated("ProductMorvic7");
    monitor->set_product(&morvic);
    EXPECT_TRUE(monitor->graphs()->torque_shown());
    EXPECT_TRUE(monitor->graphs()->is_morvic());
    EXPECT_EQ(graphs()[3]->packet_id(), int(PacketID::TORQUE_OUTPUT));
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &morvic);

    // This ends the monitor's work but not the object: the fixture's pointer still owns it, which
    // is why its graphs can be counted afterwards.
    monitor->remove_instance();
    EXPECT_EQ(MonitorBoxLayout::instance, nullptr);
    EXPECT_EQ(callbacks(), 0);
}

TEST_F(MonitorTest, ALightDropsTheCallbacksAnArmRebuildsThemAndAMasterArmChangesNothing)
{
    ProductArm &arm = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    // Asserted, because the drop to 0 below would prove nothing if there had been no callbacks to
    // begin with.
    ASSERT_GT(callbacks(), 0);

    HSProduct &light = product_of("ProductHL");
    monitor->set_product(&light);
    EXPECT_EQ(callbacks(), 0) << "the graphs still poll after a light was selected";
    // The monitor reports the light as its product while its graphs still point at the arm.
    // Whether a graph is polling therefore shows in its callbacks, not in its product.
    EXPECT_EQ(monitor->product(), &light);
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &arm) << "the graphs keep their last product";
    EXPECT_FALSE(monitor->graphs()->torque_shown());

    monitor->set_product(&arm);
    EXPECT_GT(callbacks(), 0);
    EXPECT_TRUE(plotting(3));

    auto master = std::make_unique<MasterArm>();
    // Counted before the master arm is offered, so the comparison shows that the callbacks were
    // neither dropped nor added to.
    const int before = callbacks();
    monitor->set_product(master.get());
    EXPECT_EQ(monitor->product(), &arm);
    EXPECT_EQ(callbacks(), before);
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &arm);
    master->remove_self();

    monitor->set_product(nullptr);
    EXPECT_EQ(callbacks(), 0);
}

TEST_F(MonitorTest, APacketChosenInFactoryModeIsPolledOnlyWhileItsGraphShowsIt)
{
    ProductArm &first = simulated("ProductMorvic7");
    monitor = std::make_unique<MonitorBoxLayout>(&first);
    EXPECT_TRUE(monitor->graphs()->packet_names().isEmpty()) << "outside factory mode no other packet is offered";
    EXPECT_TRUE(monitor->graphs()->torque_graph_layout()->packet_names().isEmpty());
    // The monitor already exists at this point, so the switch has to reach it while it runs and
    // fill the chooser's list.
    settings->set_factory_mode(true);
    EXPECT_TRUE(monitor->graphs()->torque_graph_layout()->packet_names().contains(QStringLiteral("INTERNAL_TEMPERATURE")));

    TorqueGraphSwitchable *fourth = monitor->graphs()->torque_graph_layout();
    fourth->change_packet(QStringLiteral("INTERNAL_TEMPERATURE"));
    EXPECT_EQ(fourth->spinner_text(), QStringLiteral("INTERNAL_TEMPERATURE"));
    EXPECT_EQ(graphs()[3]->packet_id(), TEMPERATURE);
    EXPECT_TRUE(polls(first, TEMPERATURE));

    // An unknown name changes nothing.
    fourth->change_packet(QStringLiteral("NO_SUCH_PACKET"));
    EXPECT_EQ(graphs()[3]->packet_id(), TEMPERATURE);

    // The packet follows the monitor to the next arm and leaves the old one.
    ProductArm &second = simulated("ProductMorvic5");
    // The graph keeps its chosen packet across the change, so the poll has to be taken off the
    // first arm and put on the second in the same call.
    monitor->set_product(&second);
    EXPECT_FALSE(polls(first, TEMPERATURE)) << "the old arm still polls the factory packet";
    EXPECT_TRUE(polls(second, TEMPERATURE));
    // A light in between: nothing polled anywhere.
    monitor->set_product(&product_of("ProductHL"));
    EXPECT_FALSE(polls(second, TEMPERATURE));
    // The choice outlives the light: coming back to the arm polls the packet again without a new
    // choice in the chooser.
    monitor->set_product(&second);
    EXPECT_TRUE(polls(second, TEMPERATURE));

    fourth->reset();
    EXPECT_EQ(fourth->spinner_text(), QStringLiteral("FORCE/TORQUE"));
    EXPECT_EQ(graphs()[3]->packet_id(), int(PacketID::TORQUE_OUTPUT));
    EXPECT_FALSE(polls(second, TEMPERATURE));

    // A monitor that ends takes its packet out too.
    fourth->change_packet(QStringLiteral("INTERNAL_TEMPERATURE"));
    // Now two graphs, the fourth and the position graph, plot the same packet on the same arm.
    // Ending the monitor must release the entries of both, as a single one left behind would keep
    // the arm polling.
    monitor->graphs()->change_packet(QStringLiteral("INTERNAL_TEMPERATURE"), graphs()[0]);
    ASSERT_TRUE(polls(second, TEMPERATURE));
    monitor->remove_instance();
    EXPECT_FALSE(polls(second, TEMPERATURE)) << "the ended monitor left its packet on the arm";
}

TEST_F(MonitorTest, KeysShowOnATouchOnlyOnWideGraphsAndANarrowMonitorHides)
{
    // A first-line arm, so that the fourth graph is hidden and its refusal of a touch can be
    // tested.
    ProductArm &arm = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    ExpandingMonitor &m = *monitor->graphs();
    const double panel = zvstyle_v3::sizes().PANEL_WIDTH;
    // Either side of KEY_WIDTH_PANELS, which is 1.8: a graph of 2.0 panels may show its key, one
    // of 1.5 may not.
    const double wide = 2.0 * panel, narrow = 1.5 * panel;

    // The touch counts as consumed although the graph is too narrow for a key; the return value
    // does not tell whether the key changed.
    EXPECT_TRUE(m.touch_graph(0, narrow));
    EXPECT_FALSE(m.key_shown(0)) << "a narrow graph got its key";
    EXPECT_TRUE(m.touch_graph(0, wide));
    EXPECT_TRUE(m.key_shown(0));
    EXPECT_TRUE(m.touch_graph(1, wide));
    EXPECT_FALSE(m.touch_graph(3, wide)) << "the hidden fourth graph took a touch";
    EXPECT_FALSE(m.key_shown(3));
    EXPECT_TRUE(m.touch_graph(0, wide));
    EXPECT_FALSE(m.key_shown(0)) << "a second touch keeps the key";

    // The touch before this one hid the key, so this one brings it back and gives the width check
    // below something to remove.
    EXPECT_TRUE(m.touch_graph(0, wide));
    m.check_key_widths({narrow, wide, wide, 0.0});
    EXPECT_FALSE(m.key_shown(0));
    EXPECT_TRUE(m.key_shown(1));

    m.check_width(0.5 * panel);
    EXPECT_TRUE(m.hidden());
    m.check_width(4 * panel);
    EXPECT_FALSE(m.hidden());

    m.toggle_layout(QStringLiteral("down"));
    EXPECT_TRUE(m.expanded());
    EXPECT_EQ(m.monitor_height(), 8 * zvstyle_v3::sizes().PANEL_HEIGHT);
    m.toggle_layout(QStringLiteral("normal"));
    EXPECT_EQ(m.monitor_height(), 2 * zvstyle_v3::sizes().PANEL_HEIGHT);
}

TEST_F(MonitorTest, AHiddenMonitorTakesNoHeightAndGetsItsHeightBackWhenShown)
{
    // Made with no arm at all: the height depends only on the layout and on whether the monitor is
    // hidden.
    ExpandingMonitor m(nullptr);
    const double panel = zvstyle_v3::sizes().PANEL_WIDTH;
    const int collapsed = 2 * zvstyle_v3::sizes().PANEL_HEIGHT;
    const int expanded = 8 * zvstyle_v3::sizes().PANEL_HEIGHT;
    QSignalSpy height_changes(&m, &ExpandingMonitor::monitor_height_changed);
    // Hidden in either layout, shown again in the layout it had, or in the one chosen meanwhile.
    const struct {
        const char *before;
        const char *while_hidden;
        int shown_height;
    } cases[] = {{"normal", nullptr, collapsed}, {"down", nullptr, expanded}, {"down", "normal", collapsed}};
    // One monitor runs through all cases, so each sets its starting layout itself. In the third it
    // expands, hides at height 0, is told to collapse while hidden and still takes 0, then returns
    // at 2 panel heights rather than 8.
    for (const auto &c : cases) {
        m.toggle_layout(QString::fromLatin1(c.before));
        m.check_width(0.5 * panel);
        EXPECT_EQ(m.monitor_height(), 0) << "the hidden monitor kept its room (" << c.before << ")";
        if (c.while_hidden)
            m.toggle_layout(QString::fromLatin1(c.while_hidden));
        EXPECT_EQ(m.monitor_height(), 0);
        // Hiding has already sent the signal, so the spy is emptied to count only what the return
        // sends. A QML binding is evaluated again only on that signal; without it the layout would
        // stay at 0.
        height_changes.clear();
        m.check_width(4 * panel);
        EXPECT_FALSE(m.hidden());
        EXPECT_EQ(m.monitor_height(), c.shown_height) << c.before;
        EXPECT_FALSE(height_changes.isEmpty()) << "the layout was not told the height came back";
    }
}

TEST_F(MonitorTest, TheMonitorPanelFollowsItsArmAndDropsItsCallbacksForNothing)
{
    ProductArm &arm = simulated("ProductVelto5");
    // Made directly, without the settings page that otherwise switches it on, and destroyed at the
    // end of the test, before TearDown.
    MonitorPanel panel(&arm);
    EXPECT_EQ(MonitorPanel::get_instance(), &panel);
    EXPECT_GT(panel.pos_graph()->registered_callbacks(), 0);
    panel.set_product(nullptr);
    for (PacketGraph *g : {panel.pos_graph(), panel.vel_graph(), panel.current_graph()})
        EXPECT_EQ(g->registered_callbacks(), 0);
}

TEST_F(MonitorTest, TheFeedbackSwitchPointsTheMonitorPanelAtTheSelectedArm)
{
    ProductArm &velto = simulated("ProductVelto5");
    ProductArm &morvic = simulated("ProductMorvic7");
    HSProduct &light = product_of("ProductHL");
    HSProduct &master_arm = product_of("MasterArm");
    // Selected before the settings page exists, so the panel must take up the current selection
    // when it is made, not wait for the next change.
    SelectedDeviceManager::instance->set_selected_device(&velto);

    // The panel is drawn over the main frame.
    ASSERT_TRUE(show_window());
    QQmlComponent frame_component(engine.get());
    // The source is given inline; the URL only serves as its base address, and no such file is
    // read.
    frame_component.setData("import QtQuick\nItem { width: 1500; height: 900 }", QUrl(QStringLiteral("file:///frame.qml")));
    std::unique_ptr<QObject> frame(frame_component.create());
    auto *frame_item = qobject_cast<QQuickItem *>(frame.get());
    ASSERT_TRUE(frame_item);
    // Puts the frame into the window's scene so that it is drawn; the unique_ptr still owns it.
    frame_item->setParentItem(window->contentItem());
    ZVApplication::instance().set_main_frame(frame_item);
    DisplaySettings::layout_folder = QDir::currentPath();
    // Starts before the page and its panel are made, so that warnings from loading the panel's
    // layout count as well.
    zvstyle_v3::qmltest::WarningRecorder warnings;

    DisplaySettings display;
    try {
        DisplaySettings second;
        ADD_FAILURE() << "a second display settings page was made";
    } catch (const std::logic_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("This Class has already been initialised!"))) << e.what();
    }
    EXPECT_EQ(display.monitor_panel(), nullptr) << "the panel is there before feedback was switched on";

    display.set_feedback_enabled(true);
    MonitorPanel *panel = display.monitor_panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(MonitorPanel::get_instance(), panel);
    // Checks both sides, since a graph can keep its product after its callbacks are gone. It reads
    // the panel through the local pointer, so it must not be called once feedback is switched off.
    auto follows = [&](HSProduct *product) {
        for (PacketGraph *g : {panel->pos_graph(), panel->vel_graph(), panel->current_graph()})
            if (g->product() != product || g->registered_callbacks() == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(follows(&velto));
    // Asks the arm itself, where the check before it asked only the graphs.
    EXPECT_TRUE(polls(velto, int(PacketID::CURRENT)));
    auto drawn = [&] {
        for (QQuickItem *child : frame_item->childItems())
            if (child->objectName() == QStringLiteral("MonitorPanel"))
                return true;
        return false;
    };
    ASSERT_TRUE(drawn()) << "the panel is not over the main frame";
    EXPECT_TRUE(run_until([&] { return !panel->pos_graph()->plots().empty() && !panel->pos_graph()->plots().front().points.empty(); },
                          std::chrono::seconds(20)));
    run_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(window->grabWindow().save(test_artifact(QStringLiteral("monitor_panel.png"))));

    SelectedDeviceManager::instance->set_selected_device(&morvic);
    EXPECT_TRUE(follows(&morvic));
    EXPECT_FALSE(polls(velto, int(PacketID::CURRENT))) << "the arm left behind is still polled for the panel";
    // A light or a master arm is no arm to follow.
    for (HSProduct *other : {&light, &master_arm}) {
        // Unlike MonitorBoxLayout, which drops its callbacks for a light, the panel stays on the
        // last arm and goes on polling it.
        SelectedDeviceManager::instance->set_selected_device(other);
        EXPECT_TRUE(follows(&morvic)) << other->product_name().toStdString();
    }
    SelectedDeviceManager::instance->set_selected_device(nullptr);
    for (PacketGraph *g : {panel->pos_graph(), panel->vel_graph(), panel->current_graph()})
        EXPECT_EQ(g->registered_callbacks(), 0);
    SelectedDeviceManager::instance->set_selected_device(&velto);
    EXPECT_TRUE(follows(&velto));

    // Switched off, the panel goes with every callback of its graphs; selections change nothing then.
    display.set_feedback_enabled(false);
    EXPECT_EQ(display.monitor_panel(), nullptr);
    EXPECT_EQ(MonitorPanel::get_instance(), nullptr);
    EXPECT_FALSE(polls(velto, int(PacketID::CURRENT)));
    EXPECT_FALSE(drawn());
    SelectedDeviceManager::instance->set_selected_device(&morvic);
    EXPECT_EQ(display.monitor_panel(), nullptr);
    EXPECT_FALSE(polls(morvic, int(PacketID::CURRENT)));
    // The page still keeps track of the selected arm while feedback is off, though nothing is
    // polled for it.
    EXPECT_EQ(display.current_arm(), &morvic);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    // The frame is a local of this test, so the application must forget it before it is destroyed.
    ZVApplication::instance().set_main_frame(nullptr);
    DisplaySettings::layout_folder.clear();
}

TEST_F(MonitorTest, TheMonitorIsDrawnCollapsedAndExpandedWithKeys)
{
    ProductArm &arm = simulated("ProductMorvic7");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    ASSERT_TRUE(show_window());
    zvstyle_v3::qmltest::WarningRecorder warnings;
    // The layout path is relative, so the test has to run from the folder that holds hudpanels.
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(MonitorBoxLayout::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is set before the bindings are first evaluated; set afterwards, they would
    // first run without one and could log warnings, which the test counts as failures.
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(monitor.get())}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(item);
    item->setParentItem(window->contentItem());
    item->setPosition({10, 10});
    ASSERT_TRUE(plotting(4));
    // Longer than the second after which a graph put on screen would drop its product, so the
    // checks below look past that moment.
    run_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(monitor->graphs()->hidden());
    // Put on screen after they were made, the graphs still follow the arm a second later.
    EXPECT_EQ(callbacks(), 4 * int(arm.joint_device_ids().size())) << "the graphs on screen dropped the arm";
    const int steps = graphs()[0]->current_x_value();
    const size_t points = graphs()[0]->plots().front().points.size();
    run_for(std::chrono::milliseconds(1200));
    EXPECT_GT(graphs()[0]->plots().front().points.size(), points) << "the position graph stopped at step " << steps;

    // A touch on the first graph shows its key (the collapsed graphs are wide enough here).
    auto *touch = item->findChild<QQuickItem *>(QStringLiteral("graph_touch_0"));
    ASSERT_TRUE(touch);
    // Mouse events are sent in window coordinates, so the item's centre is mapped to the scene
    // first.
    const QPointF centre = touch->mapToScene({touch->width() / 2, touch->height() / 2});
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(run_until([&] { return monitor->graphs()->key_shown(0); }, std::chrono::seconds(5)));
    run_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(window->grabWindow().save(test_artifact(QStringLiteral("monitor_collapsed.png"))));

    auto *expand = item->findChild<QQuickItem *>(QStringLiteral("expand_button"));
    ASSERT_TRUE(expand);
    const QPointF at = expand->mapToScene({expand->width() / 2, expand->height() / 2});
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(run_until([&] { return monitor->graphs()->expanded(); }, std::chrono::seconds(5)));
    // Called directly instead of by a click, with a width far above the 1.8 panels a key needs.
    monitor->graphs()->touch_graph(2, 10 * zvstyle_v3::sizes().PANEL_WIDTH);
    run_for(std::chrono::milliseconds(1500));
    EXPECT_NEAR(item->height(), 8 * zvstyle_v3::sizes().PANEL_HEIGHT, 1);
    EXPECT_TRUE(window->grabWindow().save(test_artifact(QStringLiteral("monitor_expanded.png"))));

    // Too narrow a window hides the monitor out of the way; widened again, it is back as it was.
    window->resize(int(zvstyle_v3::sizes().PANEL_WIDTH), 900);
    // Waits for the flag and the height together, as the item may shrink only after the flag has
    // changed.
    EXPECT_TRUE(run_until([&] { return monitor->graphs()->hidden() && item->height() == 0; }, std::chrono::seconds(5)))
        << "hidden " << monitor->graphs()->hidden() << ", height " << item->height();
    EXPECT_FALSE(item->isEnabled());
    window->resize(1500, 900);
    EXPECT_TRUE(run_until([&] { return !monitor->graphs()->hidden(); }, std::chrono::seconds(5)));
    // Checked with no further wait: the full 8 panel heights must be there as soon as the monitor
    // is no longer hidden, because it stayed expanded all along.
    EXPECT_NEAR(item->height(), 8 * zvstyle_v3::sizes().PANEL_HEIGHT, 1);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_DOUBLE_EQ(item->opacity(), 1.0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}
