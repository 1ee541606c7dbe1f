// What every factory panel shares: the console's markup and escaping, the connection choice, the
// holds a tool takes on the link (against the emergency stop's and another tool's), and the
// stoppable worker.
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_modules/thread_with_kill.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/sending_switch.h"
#include "arm_product_fixture.h"
#include "fake_hid.h"
#include "hudpanels/station_services.h"
#include "products/master_arm/master_arm.h"
#include "products/product_velto.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using factory_kit::FactoryConsole;
using factory_kit::LineKind;

namespace {

TEST(FactoryConsoleTest, LinesEndWithThePromptAreColouredByKindAndOutsideTextStaysLiteral)
{
    // The constructor already writes the head and the first prompt, so a new console is never
    // blank.
    FactoryConsole console(QStringLiteral("Head"));
    EXPECT_EQ(console.text(), "Head\n[b]>[/b] ");
    console.write(QStringLiteral("plain"));
    console.write(QStringLiteral("bad"), LineKind::Error);
    console.write(QStringLiteral("careful"), LineKind::Warning);
    console.write(QStringLiteral("good"), LineKind::Success);
    // The whole text is compared, which also shows that the colour tags close before the line
    // break and leave the prompt uncoloured.
    EXPECT_EQ(console.text(), "Head\n[b]>[/b] plain\n[b]>[/b] [color=ff0000]bad[/color]\n[b]>[/b] "
                              "[color=ffa500]careful[/color]\n[b]>[/b] [color=00ff00]good[/color]\n[b]>[/b] ");
    console.clear();
    EXPECT_EQ(console.text(), "Head\n[b]>[/b] ");

    // A board's or a library's text with brackets and ampersands is shown as it came.
    const QString outside = QStringLiteral("[color=ff0000]x[/color] & [b]");
    // Goes through the real markup converter and not just the escape, since what counts is how the
    // view would read the text.
    const QString rich = zvstyle_v3::markup_to_rich_text(FactoryConsole::escape(outside));
    EXPECT_TRUE(rich.contains(QStringLiteral("[color=ff0000]x[/color] &amp; [b]"))) << rich.toStdString();
    // A font tag would mean that the colour markup in the outside text had been obeyed. The
    // ampersand above reads &amp; because the result is rich text.
    EXPECT_FALSE(rich.contains(QStringLiteral("<font"))) << rich.toStdString();
}

TEST(FactoryConnectionChoice, IdsAreShownAsTwoUpperCaseHexDigits)
{
    // One digit is padded to two; 254 shows that letters come out in upper case.
    EXPECT_EQ(factory_kit::device_id_text(1), "0x01");
    EXPECT_EQ(factory_kit::device_id_text(0xAB), "0xAB");
    EXPECT_EQ(factory_kit::device_id_text(254), "0xFE");
}

TEST(ThreadWithKillTest, AKillWakesTheWorkerWithinMillisecondsAndEndsItQuietly)
{
    // Atomic because the worker thread writes it while the test thread reads.
    std::atomic<int> steps_after_wait = 0;
    std::atomic<bool> ended = false;
    ThreadWithKill::End end_seen;
    ThreadWithKill worker(
        [&](const ThreadWithKill::Context &context) {
            // Far longer than the test is willing to wait, so an end within the limit can only
            // come from the kill.
            context.sleep(60s);
            ++steps_after_wait; // never reached
        },
        [&](const ThreadWithKill::End &end) {
            // Stored before ended is set. The test reads end_seen only after it has seen ended, so
            // the plain struct needs no lock.
            end_seen = end;
            ended = true;
        });
    worker.start();
    // Gives the worker time to reach its sleep, so that the kill has to wake it and not merely
    // stop it from starting.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(worker.is_alive());
    const auto killed_at = std::chrono::steady_clock::now();
    worker.kill();
    // The 5 s limit keeps a worker that ignores the kill from hanging this loop; the assertion
    // below then fails.
    while (!ended && std::chrono::steady_clock::now() - killed_at < 5s)
        std::this_thread::sleep_for(1ms);
    const auto took = std::chrono::steady_clock::now() - killed_at;
    ASSERT_TRUE(ended);
    EXPECT_LT(took, 200ms);
    EXPECT_EQ(steps_after_wait, 0);
    EXPECT_TRUE(end_seen.killed);
    // A kill is reported as killed and not as a failure, so a tool can tell a stopped run from a
    // broken one.
    EXPECT_FALSE(end_seen.failure);
    // The end callback runs before the thread is finished, so is_alive() is checked only after the
    // join.
    worker.join();
    EXPECT_FALSE(worker.is_alive());
}

TEST(ThreadWithKillTest, AnExceptionEndsTheRunThroughTheEndCallbackAndAProcedureMayKillItself)
{
    std::atomic<bool> ended = false;
    ThreadWithKill::End end_seen;
    {
        ThreadWithKill worker([](const ThreadWithKill::Context &) { throw std::runtime_error("no echo"); },
                              [&](const ThreadWithKill::End &end) {
                                  end_seen = end;
                                  ended = true;
                              });
        worker.start();
        // After the join the callback has run, so its results can be read without waiting. The
        // exception stays inside the worker and arrives as its text.
        worker.join();
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(end_seen.failure);
    EXPECT_EQ(*end_seen.failure, "no echo");

    std::atomic<int> after = 0;
    // The procedure needs the worker that it is itself passed to, so it goes through a pointer
    // that is set before start().
    ThreadWithKill *self = nullptr;
    ThreadWithKill worker(
        [&](const ThreadWithKill::Context &context) {
            self->kill();
            // The run ends here at the latest, so the counter stays at 0. The end callback is
            // empty in this worker, which must be allowed.
            context.check();
            ++after;
        },
        {});
    self = &worker;
    worker.start();
    worker.join();
    EXPECT_EQ(after, 0);
}

// Tools and the emergency stop on the real hold switches: sending, auto-configuration, every
// master arm of both kinds and every arm's controls.
class LinkHoldTest : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        manager = std::make_unique<ConnectionManager>();
        arm = &make<ProductVelto5>();
        serial = std::make_unique<MasterArm>();
        hid = hand_run_hid_master_arm(manager.get());
    }
    void TearDown() override
    {
        // The master arms go before the manager, since the HID one was made on it.
        hid.reset();
        serial.reset();
        ArmProductTest::TearDown();
        manager.reset();
    }
    // One flag for each thing a tool can take, true meaning taken, so a whole state compares in
    // one line.
    struct Held {
        bool sending_off, autoconfig_paused, serial_stopped, hid_stopped, controls_off;
        bool operator==(const Held &) const = default;
    };
    Held held() const
    {
        // Sending and controls report whether they are enabled, so they are negated to match the
        // other three.
        return {!sending_switch::enabled(), manager->pause_autoconfig(), serial->stopped(), hid->stopped(),
                !arm->controls_enabled()};
    }

    std::unique_ptr<ConnectionManager> manager;
    ProductVelto5 *arm = nullptr;
    std::unique_ptr<MasterArm> serial;
    std::unique_ptr<HIDMasterArm> hid;
};

TEST_F(LinkHoldTest, ATakesWhatItHoldsAndGivesBackOnlyThat)
{
    const Held none{false, false, false, false, false};
    const Held all{true, true, true, true, true};
    // Starting from nothing held is what lets the last comparison show a full return.
    ASSERT_EQ(held(), none);
    factory_kit::LinkHold tool;
    // Only station_loop is named because it is off by default; the other three parts default to
    // true, so this takes everything.
    tool.take("tool", {.station_loop = true});
    EXPECT_EQ(held(), all);
    tool.release();
    EXPECT_EQ(held(), none);
    // The tool's master-arm holds ask no operator to resume.
    EXPECT_FALSE(serial->waiting_for_operator());
}

TEST_F(LinkHoldTest, NeitherTheEmergencyStopNorAnotherToolIsUndoneByAToolEnding)
{
    struct Case {
        const char *name;
        // Takes the other holder's holds; the returned function gives them back.
        std::function<std::function<void()>()> other;
    };
    const Case cases[] = {
        {"the emergency stop",
         [this]() -> std::function<void()> {
             // Shared pointers let the returned function be copied, as std::function requires,
             // while it still owns the holds.
             auto sending = std::make_shared<HoldSwitch::Hold>(sending_switch::hold(sending_switch::EMERGENCY_STOP_HOLDER));
             auto controls = std::make_shared<HoldSwitch::Hold>(arm->hold_controls("emergency stop"));
             auto arms = std::make_shared<std::vector<HoldSwitch::Hold>>(hold_every_master_arm("emergency stop"));
             auto paused = std::make_shared<HoldSwitch::Hold>(manager->hold_autoconfig("emergency stop"));
             return [=] {
                 sending->release();
                 controls->release();
                 arms->clear();
                 paused->release();
                 // The serial arm is resumed by hand after the stop. In the second half below this
                 // happens while the tool is still open, and its hold has to keep the arm stopped
                 // all the same.
                 serial->resume();
             };
         }},
        {"another tool",
         [this]() -> std::function<void()> {
             // A second LinkHold under another name, taking the same parts, so both tools hold
             // each switch at the same time.
             auto other = std::make_shared<factory_kit::LinkHold>();
             other->take("other tool", {.station_loop = true});
             return [=] { other->release(); };
         }},
    };
    const Held all{true, true, true, true, true};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tool ends first: the other holder still holds everything.
        factory_kit::LinkHold tool;
        // The tool takes first and the other joins in, so each switch has two holders when the
        // tool lets go.
        tool.take("tool", {.station_loop = true});
        auto release_other = c.other();
        tool.release();
        // Checked one by one, so a failure names the switch that was let go too early.
        EXPECT_EQ(held().sending_off, true);
        EXPECT_EQ(held().autoconfig_paused, true);
        EXPECT_EQ(held().serial_stopped, true);
        EXPECT_EQ(held().hid_stopped, true);
        EXPECT_EQ(held().controls_off, true);
        release_other();
        // The other ends first: the open tool still holds everything.
        tool.take("tool", {.station_loop = true});
        release_other = c.other();
        release_other();
        // The other holder has come and gone while the tool stayed open, so the full state must
        // still be the tool's.
        EXPECT_EQ(held(), all);
        // Leaves nothing held, so the next case starts from the same state as this one.
        tool.release();
    }
}

} // namespace
