// The diagnostics tool: the scheduled-callback registry and the clearing of duplicates, the
// platform figures from this machine's procfs and sysfs (and a folder where they are missing), and
// the monitor graph's self test on a single rotate arm with the real feedback monitor: it
// succeeds, and whatever ends it the arm has its own ids again, and a save made while it runs
// stores them.
#include "hudpanels/factory_modules/hc_diagnostics.h"

#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "arm_product_fixture.h"
#include "global_settings.h"
#include "devicemanager/devicemanager.h"
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/panel_registry.h"
#include "panel_picture.h"
#include "hudpanels/modules/expanding_monitor.h"
#include "products/product_morvic.h"
#include "products/temporary_device_ids.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;

namespace {

// The registry is one instance for the whole process, so counts are compared with the number found
// at the start and not with zero. The three entries give before + 3, clearing the one repeat gives
// before + 2, and destroying the owner gives before again.
TEST(ScheduledCallbacksTest, TwoEventsWithOneCallbackLeaveOneAndEntriesGoWithTheirOwner)
{
    gui_test_app();
    HCDiagnosticsTool tool;
    auto owner = std::make_unique<QObject>();
    auto &registry = ScheduledCallbacks::instance();
    const auto before = registry.entries().size();
    int runs = 0;
    // Both poll callbacks raise the same counter, so the wait further down passes whichever of the
    // two survives the clearing.
    registry.schedule(owner.get(), QStringLiteral("poll"), 500ms, [&] { ++runs; });
    // Same owner and name but half the interval: it still counts as a repeat, since the tool
    // reports it as QObject.poll without looking at the timeout.
    registry.schedule(owner.get(), QStringLiteral("poll"), 250ms, [&] { ++runs; });
    registry.schedule(owner.get(), QStringLiteral("refresh"), 1000ms, [] {});
    ASSERT_EQ(registry.entries().size(), before + 3);

    // Read before the clearing, while both poll entries are still there. Timeouts are printed in
    // seconds with three decimals, so 500 ms appears as 0.500.
    const QString listed = tool.list_scheduled_events();
    EXPECT_TRUE(listed.startsWith(QStringLiteral("Scheduled event count: %1\n\n").arg(before + 3)));
    EXPECT_TRUE(listed.contains(QStringLiteral("Target function: QObject.poll, Timeout: 0.500\n")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Target function: QObject.poll, Timeout: 0.250\n")));

    EXPECT_EQ(tool.show_and_clear_repeated_events(),
              QStringLiteral("Clearing repeat events:\n\nClearing repeat event: QObject.poll"));
    EXPECT_EQ(registry.entries().size(), before + 2);
    EXPECT_EQ(tool.show_and_clear_repeated_events(), QStringLiteral("No repeat events to clear."));
    // The one left still runs.
    ASSERT_TRUE(run_until([&] { return runs > 0; }, 2s));

    // The owner still has one poll and the refresh entry; both must go with it, without an
    // explicit call to the registry.
    owner.reset();
    EXPECT_EQ(registry.entries().size(), before);
}

TEST(SystemFiguresTest, ThisMachinesFiguresAndMissingFilesAreTolerated)
{
    const auto first = system_figures::cpu_times();
    ASSERT_TRUE(first);
    // The total also counts idle time, so it has to be greater than the busy part on a machine
    // that has idled at all since it started.
    EXPECT_GT(first->total, first->busy);
    ASSERT_TRUE(system_figures::total_system_memory_bytes());
    EXPECT_GT(*system_figures::total_system_memory_bytes(), 1'000'000u);
    ASSERT_TRUE(system_figures::process_virtual_memory_bytes());
    EXPECT_GT(*system_figures::process_virtual_memory_bytes(), 1'000'000u);

    // The samples are busy and total: busy rises by 30 while the total rises by 100, which makes
    // 30 percent.
    EXPECT_DOUBLE_EQ(*system_figures::cpu_usage_percent({10, 100}, {40, 200}), 30.0);
    // Two equal samples leave a total difference of zero, so there is no percentage to give and
    // the result is empty.
    EXPECT_FALSE(system_figures::cpu_usage_percent({10, 100}, {10, 100}));

    // A machine without cpufreq and with nothing else: every figure is nothing.
    QTemporaryDir empty;
    EXPECT_FALSE(system_figures::cpu_times(empty.path()));
    EXPECT_FALSE(system_figures::cpu_frequency_mhz(empty.path()));
    EXPECT_FALSE(system_figures::process_virtual_memory_bytes(empty.path()));
    EXPECT_FALSE(system_figures::total_system_memory_bytes(empty.path()));

    // The kernel's own frequency when cpufreq is missing.
    QDir(empty.path()).mkpath(QStringLiteral("proc"));
    // The tabs before the colons follow the kernel's own layout. The stream is a temporary, closed
    // at the end of this statement, so the text is on disk before the next line reads it.
    std::ofstream(empty.filePath(QStringLiteral("proc/cpuinfo")).toStdString()) << "processor\t: 0\ncpu MHz\t\t: 2394.454\n";
    EXPECT_DOUBLE_EQ(*system_figures::cpu_frequency_mhz(empty.path()), 2394.454);

    gui_test_app();
    // The root is static and shared by all tools. It is kept here and put back after the inner
    // block, where the tool that used the temporary folder is already gone.
    const QString root = HCDiagnosticsTool::figures_root;
    HCDiagnosticsTool::figures_root = empty.path();
    {
        HCDiagnosticsTool tool;
        tool.refresh_figures();
        // The folder holds nothing but cpuinfo, so the tool shows 0.0 for memory while the
        // frequency from the same refresh is still right.
        EXPECT_EQ(tool.ram_usage(), 0.0);
        EXPECT_DOUBLE_EQ(tool.cpu_frequency(), 2394.454);
    }
    HCDiagnosticsTool::figures_root = root;
    HCDiagnosticsTool tool;
    tool.refresh_figures();
    EXPECT_GT(tool.ram_usage(), 1.0);
    EXPECT_GT(tool.total_system_ram(), 1.0);
    EXPECT_GT(tool.percentage_ram_usage_by_app(), 0.0);
}

// The four items of the factory tab open their tools, and taking them away closes them.
TEST(FactoryTabItems, MasterArmCommsDebugAndDiagnosticsOpenTheirTools)
{
    gui_test_app();
    TempHome home;
    GlobalSettings settings;
    settings.set_factory_mode(true);
    // Sending starts enabled, which gives the later check something to return to. The matching
    // uninstall at the end keeps the switch from reaching the next test.
    sending_switch::install_plain(true);
    {
        // Declared ahead of the tab in this block, so it is destroyed after the tab and the panels
        // have a connection for as long as they live.
        CommConnection fallback;
        fallback.name = QStringLiteral("NONE");
        hudpanels_factory_modules::register_panels(QStringLiteral(HC_BUILD_ROOT));
        HUDFactoryTabPanel tab(std::make_shared<MainScreenServices>());
        const std::pair<const char *, const char *> items[] = {{"masterarm_graph", "HUDMasterArmGraphPanel"},
                                                               {"comm_diagnostics", "CommDiagnosticsPanel"},
                                                               {"hc_debug", "HCDebug"},
                                                               {"diagnostics_panel", "HCDiagnosticsTool"}};
        for (const auto &[id, panel_class] : items) {
            MenuItem *item = tab.item(QString::fromLatin1(id));
            ASSERT_TRUE(item) << id;
            item->set_down(true);
            auto *panel = qobject_cast<OperatorPanel *>(item->target_widget());
            ASSERT_TRUE(panel) << id;
            // The cast to OperatorPanel would accept a wrong panel behind an id; comparing the
            // class name from the meta object does not.
            EXPECT_STREQ(panel->metaObject()->className(), panel_class);
            EXPECT_TRUE(panel->shown()) << id;
            item->set_down(false);
            EXPECT_FALSE(panel->shown()) << id;
        }
        // The communication diagnostics gave the station's sending back once they closed.
        EXPECT_TRUE(run_until([] { return sending_switch::enabled(); }, 2s));
        // The build hook is static and the panel registry is shared, so both are emptied here and
        // a later test does not find this test's panels.
        HUDFactoryTabPanel::set_build_hook({});
        for (const char *c : {"HUDMasterArmGraphPanel", "CommDiagnosticsPanel", "HCDebug", "HCDiagnosticsTool"})
            panel_registry::unregister_panel(QString::fromLatin1(c));
    }
    sending_switch::uninstall();
}

// Runs the self test with short waits against an arm and monitor the test supplies. Each test may
// leave either out, which is how the early failures are reached.
class GraphSelfTest : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        // The waits are static members of the tool, so shortening them here affects every instance
        // until TearDown puts the long values back.
        HCDiagnosticsTool::step_wait = 50ms;
        HCDiagnosticsTool::packet_wait = 300ms;
        HCDiagnosticsTool::packet_poll = 5ms;
    }
    void TearDown() override
    {
        // The tool goes first: a run that is still active then ends while the graph and the arm it
        // works on exist. The base class tears down its own part last.
        tool.reset();
        monitor.reset();
        HCDiagnosticsTool::step_wait = 2000ms;
        HCDiagnosticsTool::packet_wait = 3000ms;
        HCDiagnosticsTool::packet_poll = 50ms;
        ArmProductTest::TearDown();
    }
    // Notes the arm's ids at creation, before a run can lend it others; the tests compare against
    // this copy.
    ProductMorvicSingleRotate &single()
    {
        auto &arm = make<ProductMorvicSingleRotate>();
        arm.name = QStringLiteral("Single");
        own = arm.device_ids;
        return arm;
    }
    void with_monitor(HSProduct *shown = nullptr)
    {
        monitor = std::make_unique<MonitorBoxLayout>(shown);
        // On screen, the graph follows its product's ids within the test's waits and draws (which
        // takes back its "packet received") every 20 ms.
        PacketGraph *graph = monitor->graphs()->current_graph();
        graph->set_periods({20ms, 10ms, 10ms});
        graph->set_on_screen(true);
    }
    HCDiagnosticsTool::TestState run_test()
    {
        tool->morvicsingle_graph_change_test();
        // Waits for both signs of the end, the running flag and the state. After 10 s the failure
        // is recorded but the state is still returned, so the caller's own check also reports it.
        EXPECT_TRUE(run_until([&] { return !tool->self_test_running() &&
                                           tool->self_test_state() != HCDiagnosticsTool::TestState::Running; },
                              10s));
        return tool->self_test_state();
    }
    // Looks the product up by name in the stored settings. A missing entry gives an empty list,
    // which fails a comparison with an arm that has ids.
    std::vector<int> saved_ids(const QString &name)
    {
        for (const auto &entry : DeviceManager::user_devices_settings())
            if (entry.value("name", "") == name.toStdString())
                return entry["device_ids"].get<std::vector<int>>();
        return {};
    }
    // The prefix is part of the search, so the text has to be the beginning of a line the self
    // test wrote and not a fragment inside another message.
    bool printed(const char *line) const
    {
        return tool->self_test_text().contains(QStringLiteral("hc_diagnostics morvicsingle_graph_change_test: ") +
                                               QString::fromUtf8(line));
    }

    std::unique_ptr<MonitorBoxLayout> monitor;
    std::unique_ptr<HCDiagnosticsTool> tool = std::make_unique<HCDiagnosticsTool>();
    std::vector<int> own;
};

TEST_F(GraphSelfTest, TheGraphFollowsTheArmAndItsLentIdsAndTheIdsComeBack)
{
    auto &arm = single();
    arm.set_connection(link.get());
    with_monitor();
    // The arm's boards answer on whatever ids they have (their type too, which the graph asks
    // again after the ids changed).
    QTimer boards;
    QObject::connect(&boards, &QTimer::timeout, [&] {
        for (Device *d : arm.device_list())
            d->device_type = int(DeviceType::ROTATE);
        // The active ids are asked for on each tick, so the replies move to the lent ids as soon
        // as the arm has them, and back again afterwards.
        for (int id : arm.get_active_device_ids())
            link->deliver(id, int(PacketID::CURRENT), PacketValue::floats({0.25f}));
    });
    // One round every 5 ms gives about 60 in a packet wait of 300 ms, enough to be seen between
    // the graph's redraws.
    boards.start(5);
    EXPECT_EQ(run_test(), HCDiagnosticsTool::TestState::Success) << tool->self_test_text().toStdString();
    EXPECT_TRUE(printed("MonitorBoxLayout instance detected"));
    EXPECT_TRUE(printed("Graph product set correctly"));
    EXPECT_TRUE(printed("Graph device ids did changed correctly"));
    EXPECT_TRUE(printed("SUCCESS"));
    EXPECT_EQ(tool->self_test_colour(), QColor::fromRgbF(0, 1, 0, 1));
    EXPECT_EQ(arm.device_ids, own);
    // No own ids on record means that nothing is lent any more; equal ids alone would not show
    // that the loan was closed.
    EXPECT_FALSE(temporary_device_ids::own_ids(&arm));

    auto owner = std::make_unique<QObject>();
    // Two equal entries, so the list in the picture contains a repeat.
    ScheduledCallbacks::instance().schedule(owner.get(), QStringLiteral("poll"), 500ms, [] {});
    ScheduledCallbacks::instance().schedule(owner.get(), QStringLiteral("poll"), 500ms, [] {});
    tool->set_shown(true);
    draw_panel_picture(tool.get(), QString::fromLatin1(HCDiagnosticsTool::LAYOUT), QStringLiteral("hc_diagnostics.png"),
                       [&](QQuickItem *) { tool->list_scheduled_events(); }, 1200ms);
    EXPECT_GT(tool->fps_measured(), 0.0);
    tool->set_shown(false);
}

// The cases follow the order in which a run meets its conditions: an arm, then a monitor, then a
// graph that takes over the lent ids. One tool goes through all three, so each run also starts
// from a failed one.
TEST_F(GraphSelfTest, EveryFailureSaysWhyAndLeavesTheArmsOwnIds)
{
    // No arm, then no monitor.
    EXPECT_EQ(run_test(), HCDiagnosticsTool::TestState::Failed);
    EXPECT_TRUE(printed("No morvicsinglerotate detected"));
    auto &arm = single();
    EXPECT_EQ(run_test(), HCDiagnosticsTool::TestState::Failed);
    EXPECT_TRUE(printed("MonitorBoxLayout instance not detected"));
    EXPECT_EQ(tool->self_test_colour(), QColor::fromRgbF(1, 0, 0, 1));

    // A graph that does not follow the lent ids in time: the arm gets its own back.
    with_monitor();
    // The 60 s period is far beyond the 50 ms step and the 300 ms packet wait, so the graph cannot
    // notice the change in time.
    monitor->graphs()->current_graph()->set_periods({200ms, 60s, 1000ms});
    EXPECT_EQ(run_test(), HCDiagnosticsTool::TestState::Failed);
    EXPECT_TRUE(printed("Graph device ids did not change")) << tool->self_test_text().toStdString();
    EXPECT_EQ(arm.device_ids, own);
    EXPECT_FALSE(temporary_device_ids::own_ids(&arm));
}

TEST_F(GraphSelfTest, HiddenOrDestroyedMidTestTheArmHasItsOwnIdsAndASaveMeanwhileStoresThem)
{
    auto &arm = single();
    with_monitor();
    // A longer step than the fixture's 50 ms leaves room to look at the saved settings while the
    // ids are still lent.
    HCDiagnosticsTool::step_wait = 400ms;
    // Hiding comes first because destroying leaves no tool for another pass.
    for (const bool destroy : {false, true}) {
        tool->set_shown(true);
        tool->morvicsingle_graph_change_test();
        // The arm carrying the test ids is the sign that the run has reached its lending step;
        // stopping it earlier would prove nothing.
        ASSERT_TRUE(run_until([&] { return arm.device_ids == HCDiagnosticsTool::TEST_IDS; }, 5s));
        // A save while the ids are lent stores the arm's own.
        EXPECT_EQ(saved_ids(QStringLiteral("Single")), own);
        if (destroy) {
            tool.reset();
        } else {
            tool->set_shown(false);
            EXPECT_EQ(tool->self_test_state(), HCDiagnosticsTool::TestState::Failed);
        }
        // Checked without running the event loop in between, so the ids have to come back within
        // the call that hid or destroyed the tool.
        EXPECT_EQ(arm.device_ids, own);
        EXPECT_FALSE(temporary_device_ids::own_ids(&arm));
        // Nothing a killed run had queued changes them afterwards.
        run_for(100ms);
        EXPECT_EQ(arm.device_ids, own);
    }
}

} // namespace
