/*
 * Hands each plan's history to the next call, as successive processes do, with made-up times in
 * place of the clock.
 */
#include "HC_Core/recovery.h"

#include <gtest/gtest.h>

using namespace recovery;
using namespace std::chrono_literals;

TEST(RestartPlan, RestartsBackOffAndStopAfterAFewAMinute)
{
    const qint64 now = 1'000'000;
    auto first = plan_restart({}, now);
    EXPECT_TRUE(first.restart);
    EXPECT_EQ(first.delay, 0ms);

    auto second = plan_restart(first.history, now + 5);
    EXPECT_TRUE(second.restart);
    EXPECT_GT(second.delay, 0ms);

    auto third = plan_restart(second.history, now + 10);
    EXPECT_TRUE(third.restart);
    EXPECT_GT(third.delay, second.delay);

    EXPECT_FALSE(plan_restart(third.history, now + 15).restart) << "no fourth restart within a minute";
    // Restarts older than the window no longer count.
    EXPECT_TRUE(plan_restart(third.history, now + 120).restart);
    // None of the parts is a number, so this counts as an empty history and must not block the
    // restart.
    EXPECT_TRUE(plan_restart("garbage,,12x", now).restart);
}
