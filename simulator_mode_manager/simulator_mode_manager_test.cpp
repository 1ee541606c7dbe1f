// The manager against a recording arm pass: which passes run, in which order, and what the
// switch does meanwhile.
#include "simulator_mode_manager/simulator_mode_manager.h"

#include "global_settings.h"
#include "qt_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class SimulatorModeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }

    // Each pass logs its start and end and takes `hold` in between (the arms' switches).
    SimulatorModeManager::ArmPass recording_pass()
    {
        return [this](bool simulate) -> QCoro::Task<> { return pass(simulate); };
    }
    QCoro::Task<> pass(bool simulate)
    {
        const std::string what = simulate ? "on" : "off";
        log.push_back(what + " start");
        co_await hc::CancellationToken().sleep(hold);
        if (fail)
            throw std::runtime_error("an arm refused");
        log.push_back(what + " end");
    }
    bool settle() { return run_until([&] { return manager && !manager->busy(); }, 2s); }

    GlobalSettings settings;
    std::vector<std::string> log;
    std::chrono::milliseconds hold{10};
    bool fail = false;
    std::unique_ptr<SimulatorModeManager> manager = std::make_unique<SimulatorModeManager>(recording_pass(), &settings);
};

TEST_F(SimulatorModeManagerTest, IsTheOneInstanceAndASecondIsRefused)
{
    EXPECT_EQ(SimulatorModeManager::instance(), manager.get());
    EXPECT_THROW(SimulatorModeManager(recording_pass(), &settings), std::runtime_error);
    EXPECT_EQ(SimulatorModeManager::instance(), manager.get());
    EXPECT_FALSE(manager->simulator_mode());
    manager.reset();
    EXPECT_EQ(SimulatorModeManager::instance(), nullptr);
}

TEST_F(SimulatorModeManagerTest, TheSwitchStartsPassesThatNeverInterleave)
{
    settings.set_simulator_enabled(true);
    settings.set_simulator_enabled(false); // while the first pass runs
    ASSERT_TRUE(settle());
    // The second pass waits for the first and brings the arms to the switch's value when it runs.
    EXPECT_EQ(log, (std::vector<std::string>{"on start", "on end", "off start", "off end"}));

    // Passes queued behind a running one read the switch when their turn comes: the last word holds.
    log.clear();
    settings.set_simulator_enabled(true);
    settings.set_simulator_enabled(false);
    settings.set_simulator_enabled(true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(log, (std::vector<std::string>{"on start", "on end", "on start", "on end", "on start", "on end"}));
    log.clear();
    settings.set_simulator_enabled(false);

    ASSERT_TRUE(settle());
    EXPECT_EQ(log, (std::vector<std::string>{"off start", "off end"}));
}

TEST_F(SimulatorModeManagerTest, EnableAndDisableSetTheSwitchWithoutASecondPass)
{
    QSignalSpy switch_spy(&settings, &GlobalSettings::simulator_enabledChanged);
    auto enabled = QCoro::waitFor(manager->enable_simulator_mode());
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(settings.simulator_enabled());
    EXPECT_EQ(switch_spy.count(), 1);
    ASSERT_TRUE(settle());
    run_for(20ms);
    EXPECT_EQ(log, (std::vector<std::string>{"on start", "on end"}));

    log.clear();
    QCoro::waitFor(manager->disable_simulator_mode());
    run_for(20ms);
    EXPECT_FALSE(settings.simulator_enabled());
    EXPECT_EQ(log, (std::vector<std::string>{"off start", "off end"}));

    // The switch is bound again afterwards.
    log.clear();
    settings.set_simulator_enabled(true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(log, (std::vector<std::string>{"on start", "on end"}));
}

TEST_F(SimulatorModeManagerTest, ACallWaitsForThePassUnderWayAndAFailingPassStopsNothing)
{
    hold = 30ms;
    settings.set_simulator_enabled(true);
    ASSERT_TRUE(manager->busy());
    QCoro::waitFor(manager->disable_simulator_mode());
    EXPECT_EQ(log, (std::vector<std::string>{"on start", "on end", "off start", "off end"}));
    EXPECT_FALSE(settings.simulator_enabled());

    fail = true;
    log.clear();
    settings.set_simulator_enabled(true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(log, (std::vector<std::string>{"on start"}));
    fail = false;
    auto enabled = QCoro::waitFor(manager->enable_simulator_mode());
    EXPECT_TRUE(enabled);
    EXPECT_EQ(log.back(), "on end");
}

} // namespace
