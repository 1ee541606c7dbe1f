// The feedback monitor following simulated arms through the real connection server child: which
// graphs it shows, what it polls on which product, and its keys; drawn collapsed and expanded.
#include "hudpanels/modules/expanding_monitor.h"
#include "hudpanels/modules/monitor_panel.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "products/master_arm/master_arm.h"
#include "products/product_hl.h"
#include "zvstyle_v3/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const int TEMPERATURE = int(PacketID::INTERNAL_TEMPERATURE);

// The monitor draws Qt Charts, which need a QApplication.
struct WidgetsAppFirst {
    WidgetsAppFirst()
    {
        static int argc = 1;
        static char name[] = "hc_monitor_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
};

class MonitorTest : public WidgetsAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        settings->set_factory_mode(false);
    }
    void TearDown() override
    {
        monitor.reset();
        ArmLinkTest::TearDown();
    }
    ProductArm &simulated(const char *cls)
    {
        ProductArm &arm = make(cls);
        EXPECT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false)) << cls << " did not simulate";
        return arm;
    }
    HSProduct &product_of(const char *cls)
    {
        products.push_back(ProductClass::find(QString::fromLatin1(cls))->create());
        products.back()->set_connection(com3);
        return *products.back();
    }
    std::array<PacketGraph *, 4> graphs() const { return monitor->graphs()->graphs(); }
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
        for (const auto &[device, id] : p.heartbeat_callback_keys())
            if (id == packet)
                return true;
        return false;
    }

    std::unique_ptr<MonitorBoxLayout> monitor;
};

} // namespace

TEST_F(MonitorTest, AFirstLineArmShowsThreeGraphsAndASecondLineArmFour)
{
    ProductArm &velto = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&velto);
    EXPECT_EQ(MonitorBoxLayout::instance, monitor.get());
    EXPECT_FALSE(monitor->graphs()->torque_shown());
    EXPECT_TRUE(plotting(3)) << "the graphs got nothing from the simulated arm";
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &velto);

    ProductArm &morvic = simulated("ProductMorvic7");
    monitor->set_product(&morvic);
    EXPECT_TRUE(monitor->graphs()->torque_shown());
    EXPECT_TRUE(monitor->graphs()->is_morvic());
    EXPECT_EQ(graphs()[3]->packet_id(), int(PacketID::TORQUE_OUTPUT));
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &morvic);

    monitor->remove_instance();
    EXPECT_EQ(MonitorBoxLayout::instance, nullptr);
    EXPECT_EQ(callbacks(), 0);
}

TEST_F(MonitorTest, ALightDropsTheCallbacksAnArmRebuildsThemAndAMasterArmChangesNothing)
{
    ProductArm &arm = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    ASSERT_GT(callbacks(), 0);

    HSProduct &light = product_of("ProductHL");
    monitor->set_product(&light);
    EXPECT_EQ(callbacks(), 0) << "the graphs still poll after a light was selected";
    EXPECT_EQ(monitor->product(), &light);
    for (PacketGraph *g : graphs())
        EXPECT_EQ(g->product(), &arm) << "the graphs keep their last product";
    EXPECT_FALSE(monitor->graphs()->torque_shown());

    monitor->set_product(&arm);
    EXPECT_GT(callbacks(), 0);
    EXPECT_TRUE(plotting(3));

    auto master = std::make_unique<MasterArm>();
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
    monitor->set_product(&second);
    EXPECT_FALSE(polls(first, TEMPERATURE)) << "the old arm still polls the factory packet";
    EXPECT_TRUE(polls(second, TEMPERATURE));
    // A light in between: nothing polled anywhere.
    monitor->set_product(&product_of("ProductHL"));
    EXPECT_FALSE(polls(second, TEMPERATURE));
    monitor->set_product(&second);
    EXPECT_TRUE(polls(second, TEMPERATURE));

    fourth->reset();
    EXPECT_EQ(fourth->spinner_text(), QStringLiteral("FORCE/TORQUE"));
    EXPECT_EQ(graphs()[3]->packet_id(), int(PacketID::TORQUE_OUTPUT));
    EXPECT_FALSE(polls(second, TEMPERATURE));

    // A monitor that ends takes its packet out too.
    fourth->change_packet(QStringLiteral("INTERNAL_TEMPERATURE"));
    monitor->graphs()->change_packet(QStringLiteral("INTERNAL_TEMPERATURE"), graphs()[0]);
    ASSERT_TRUE(polls(second, TEMPERATURE));
    monitor->remove_instance();
    EXPECT_FALSE(polls(second, TEMPERATURE)) << "the ended monitor left its packet on the arm";
}

TEST_F(MonitorTest, KeysShowOnATouchOnlyOnWideGraphsAndANarrowMonitorHides)
{
    ProductArm &arm = simulated("ProductVelto5");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    ExpandingMonitor &m = *monitor->graphs();
    const double panel = zvstyle_v3::sizes().PANEL_WIDTH;
    const double wide = 2.0 * panel, narrow = 1.5 * panel;

    EXPECT_TRUE(m.touch_graph(0, narrow));
    EXPECT_FALSE(m.key_shown(0)) << "a narrow graph got its key";
    EXPECT_TRUE(m.touch_graph(0, wide));
    EXPECT_TRUE(m.key_shown(0));
    EXPECT_TRUE(m.touch_graph(1, wide));
    EXPECT_FALSE(m.touch_graph(3, wide)) << "the hidden fourth graph took a touch";
    EXPECT_FALSE(m.key_shown(3));
    EXPECT_TRUE(m.touch_graph(0, wide));
    EXPECT_FALSE(m.key_shown(0)) << "a second touch keeps the key";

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

TEST_F(MonitorTest, TheMonitorPanelFollowsItsArmAndDropsItsCallbacksForNothing)
{
    ProductArm &arm = simulated("ProductVelto5");
    MonitorPanel panel(&arm);
    EXPECT_EQ(MonitorPanel::get_instance(), &panel);
    EXPECT_GT(panel.pos_graph()->registered_callbacks(), 0);
    panel.set_product(nullptr);
    for (PacketGraph *g : {panel.pos_graph(), panel.vel_graph(), panel.current_graph()})
        EXPECT_EQ(g->registered_callbacks(), 0);
}

TEST_F(MonitorTest, TheMonitorIsDrawnCollapsedAndExpandedWithKeys)
{
    ProductArm &arm = simulated("ProductMorvic7");
    monitor = std::make_unique<MonitorBoxLayout>(&arm);
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1500, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(MonitorBoxLayout::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(monitor.get())}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setPosition({10, 10});
    ASSERT_TRUE(plotting(4));
    run_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(monitor->graphs()->hidden());

    // A touch on the first graph shows its key (the collapsed graphs are wide enough here).
    auto *touch = item->findChild<QQuickItem *>(QStringLiteral("graph_touch_0"));
    ASSERT_TRUE(touch);
    const QPointF centre = touch->mapToScene({touch->width() / 2, touch->height() / 2});
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(run_until([&] { return monitor->graphs()->key_shown(0); }, std::chrono::seconds(5)));
    run_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("monitor_collapsed.png"))));

    auto *expand = item->findChild<QQuickItem *>(QStringLiteral("expand_button"));
    ASSERT_TRUE(expand);
    const QPointF at = expand->mapToScene({expand->width() / 2, expand->height() / 2});
    QTest::mouseClick(&window, Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(run_until([&] { return monitor->graphs()->expanded(); }, std::chrono::seconds(5)));
    monitor->graphs()->touch_graph(2, 10 * zvstyle_v3::sizes().PANEL_WIDTH);
    run_for(std::chrono::milliseconds(1500));
    EXPECT_NEAR(item->height(), 8 * zvstyle_v3::sizes().PANEL_HEIGHT, 1);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("monitor_expanded.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}
