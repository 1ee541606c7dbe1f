/*
 * Checks that a coroutine mutex serves its takers in arrival order and that an early release
 * passes the lock on instead of freeing it. The workers run when called and stop at their first
 * wait, so plain calls are enough to build up a queue. waitFor() then turns the event loop, and
 * the order of the log lines shows who held the lock when.
 */
#include "HC_Core/async_mutex.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

TEST(AsyncMutex, TakersRunOneAfterAnotherInArrivalOrder)
{
    qt_test_app();
    hc::AsyncMutex mutex;
    std::vector<std::string> log;
    auto worker = [&](std::string name, std::chrono::milliseconds hold) -> QCoro::Task<> {
        auto guard = co_await mutex.lock();
        log.push_back(name + " in");
        co_await hc::CancellationToken().sleep(hold);
        log.push_back(name + " out");
    };
    auto a = worker("a", 20ms);
    auto b = worker("b", 1ms);
    auto c = worker("c", 1ms);
    EXPECT_TRUE(mutex.locked());
    EXPECT_EQ(mutex.waiting(), 2u);
    // Waiting for c is enough: it gets the lock after a and b have logged their "out" lines.
    QCoro::waitFor(std::move(c));
    EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, AGuardReleasedEarlyHandsTheLockToTheNextTaker)
{
    qt_test_app();
    hc::AsyncMutex mutex;
    hc::AsyncEvent release_now;
    std::vector<std::string> log;
    auto first = [&]() -> QCoro::Task<> {
        auto guard = co_await mutex.lock();
        co_await release_now.wait();
        guard.release();
        // Handed over, not free: nobody else can grab it before the waiter runs.
        log.push_back(mutex.locked() ? "handed over" : "free");
        // This pause lets second run while first is still unfinished, which puts "second in"
        // before "first done".
        co_await hc::CancellationToken().sleep(5ms);
        log.push_back("first done");
    }();
    auto second = [&]() -> QCoro::Task<> {
        auto guard = co_await mutex.lock();
        log.push_back("second in");
    }();
    release_now.set();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(log, (std::vector<std::string>{"handed over", "second in", "first done"}));
    EXPECT_FALSE(mutex.locked());
}
