/*
 * Drives hc::TimerSleep through one small coroutine and checks three endings: the full time, a
 * token cancelled beforehand and a cancel during the sleep. The coroutine stores its answer in an
 * optional the test owns, so an empty optional means it is still suspended.
 */
#include "HC_Core/timer_sleep.h"

#include "qt_test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> sleep_into(std::chrono::milliseconds duration, hc::CancellationToken token, std::optional<bool> *result)
{
    const bool slept = co_await hc::TimerSleep(duration, token);
    *result = slept;
}

TEST(TimerSleep, TrueForTheFullTimeFalseWhenCancelledAndNeverResumedInsideTheCanceller)
{
    qt_test_app();
    enum class Cancel { Never, Before, During };
    struct Case {
        const char *name;
        std::chrono::milliseconds duration;
        Cancel cancel;
        bool slept;
    };
    const Case cases[] = {
        {"the full time", 5ms, Cancel::Never, true},
        {"cancelled before", 10s, Cancel::Before, false},
        {"cancelled during", 10s, Cancel::During, false},
    };
    for (const Case &c : cases) {
        hc::CancellationToken token;
        if (c.cancel == Cancel::Before)
            token.cancel();
        std::optional<bool> result;
        // With a token already cancelled, await_ready is true and no timer starts, so the 10 s are
        // never waited.
        auto task = sleep_into(c.duration, token, &result);
        if (c.cancel == Cancel::During) {
            EXPECT_FALSE(result.has_value()) << c.name;
            token.cancel();
            EXPECT_FALSE(result.has_value()) << c.name << ": resumed inside cancel()";
        }
        // The 2 s limit is far below the 10 s cases, so those pass only when the cancel ended the
        // sleep.
        ASSERT_TRUE(run_until([&] { return result.has_value(); }, 2s)) << c.name;
        EXPECT_EQ(*result, c.slept) << c.name;
    }
}

} // namespace
