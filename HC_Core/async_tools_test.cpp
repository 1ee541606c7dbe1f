/*
 * Exercises the callback registry, cancellation token, event, one-shot value and both locks on a
 * real Qt event loop. The tests start coroutines by calling them, which runs them up to their
 * first wait, then set or cancel something and turn the loop until the effect shows. Copies of
 * tokens and events are captured in timers on purpose, since copies share one state.
 */
#include "HC_Core/async_tools.h"

#include "qt_test_support.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using hc::AsyncEvent;
using hc::CallbackRegistry;
using hc::CancellationToken;
using hc::OneShotWaiter;
using hc::TryLock;

class AsyncTools : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
};

TEST_F(AsyncTools, RegistryTokensRemoveOnlyTheirOwnCallback)
{
    CallbackRegistry<int> reg;
    std::vector<std::string> calls;
    const auto a = reg.add([&](int v) { calls.push_back("a" + std::to_string(v)); });
    const auto b = reg.add([&](int v) { calls.push_back("b" + std::to_string(v)); });
    EXPECT_NE(a, b);
    reg.dispatch(1);
    EXPECT_TRUE(reg.remove(a));
    EXPECT_FALSE(reg.remove(a)); // removing twice does nothing
    reg.dispatch(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "b2"}));
}

TEST_F(AsyncTools, RegistryDispatchSurvivesSelfRemovalRemovalOfOthersAndExceptions)
{
    CallbackRegistry<> reg;
    int first = 0, second = 0, third = 0;
    hc::CallbackToken t1 = 0, t3 = 0;
    // The token is captured by reference because its value is known only once add() has returned.
    t1 = reg.add([&] { ++first; reg.remove(t1); });
    reg.add([&] { ++second; reg.remove(t3); throw std::runtime_error("boom"); });
    t3 = reg.add([&] { ++third; });
    // Round one runs the first two callbacks and skips the third, which is gone by its turn. Round
    // two finds only the second left, giving the counts 1, 2 and 0.
    reg.dispatch();
    reg.dispatch();
    EXPECT_EQ(first, 1);  // removed itself
    EXPECT_EQ(second, 2); // its exception did not stop dispatch or the next round
    EXPECT_EQ(third, 0);  // removed by an earlier callback before its turn
}

TEST_F(AsyncTools, RegistryCallbackMayDestroyItsOwner)
{
    auto *reg = new CallbackRegistry<>();
    int later = 0;
    // dispatch() works on a snapshot that shares the callbacks, so the running one survives the
    // delete. The alive flag then stops the loop before the second callback.
    reg->add([&] { delete reg; });
    reg->add([&] { ++later; });
    reg->dispatch();
    EXPECT_EQ(later, 0);
}

TEST_F(AsyncTools, SleepWakesAtOnceOnCancel)
{
    CancellationToken token;
    QTimer::singleShot(10ms, [token]() mutable { token.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const bool slept = QCoro::waitFor(token.sleep(10s));
    EXPECT_FALSE(slept);
    // Two seconds leave room for a slow machine and are still far below the 10 s asked for.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(token.cancelled());
    EXPECT_FALSE(QCoro::waitFor(token.sleep(1ms))); // already cancelled
}

TEST_F(AsyncTools, SleepRunsItsTimeWhenNotCancelled)
{
    CancellationToken token;
    EXPECT_TRUE(QCoro::waitFor(token.sleep(5ms)));
}

TEST_F(AsyncTools, EventWaitEndsOnSetTimeoutOrCancel)
{
    AsyncEvent ev;
    QTimer::singleShot(5ms, [ev]() mutable { ev.set(); });
    EXPECT_TRUE(QCoro::waitFor(ev.wait(5s)));
    // An event that is already set is answered without suspending, so the 1 ms time-out plays no
    // part.
    EXPECT_TRUE(QCoro::waitFor(ev.wait(1ms))); // stays set

    AsyncEvent never;
    EXPECT_FALSE(QCoro::waitFor(never.wait(5ms)));

    CancellationToken token;
    QTimer::singleShot(5ms, [token]() mutable { token.cancel(); });
    EXPECT_FALSE(QCoro::waitFor(never.wait(hc::WAIT_FOREVER, token)));
}

TEST_F(AsyncTools, EventWakesEveryWaiter)
{
    AsyncEvent ev;
    int woken = 0;
    auto waiter = [&]() -> QCoro::Task<> {
        if (co_await ev.wait(5s))
            ++woken;
    };
    // Both calls run up to the co_await, so two waiters are registered before set().
    auto a = waiter();
    auto b = waiter();
    ev.set();
    EXPECT_EQ(woken, 0); // never resumed from inside set()
    EXPECT_TRUE(run_until([&] { return woken == 2; }));
}

TEST_F(AsyncTools, OneShotDeliversTheFirstValueAndOutlivesItsOwner)
{
    auto *shot = new OneShotWaiter<int>();
    // The suspended task holds its own reference to the shared state, which is why the value can
    // still be read after the owner is deleted.
    auto task = shot->wait(5s);
    EXPECT_TRUE(shot->set(7));
    EXPECT_FALSE(shot->set(8));
    delete shot;
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::optional<int>(7));

    OneShotWaiter<int> silent;
    EXPECT_EQ(QCoro::waitFor(silent.wait(5ms)), std::nullopt);
}

TEST_F(AsyncTools, TryLockRefusesASecondTakerAndStaleGuardsReleaseNothing)
{
    TryLock lock;
    auto first = lock.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock.try_acquire());
    lock.force_release();
    auto second = lock.try_acquire();
    ASSERT_TRUE(second);
    // first carries generation 1 and the lock is at 2 by now, so its destructor leaves held alone.
    first.reset(); // the stale holder wakes up late
    EXPECT_TRUE(lock.held());
    second.reset();
    EXPECT_FALSE(lock.held());
}

TEST_F(AsyncTools, AsyncLockServesWaitersInCallOrderAndSkipsCancelledOnes)
{
    hc::AsyncLock lock;
    std::vector<std::string> order;
    AsyncEvent release_first;
    auto holder = [&](std::string name, CancellationToken token, AsyncEvent *hold) -> QCoro::Task<> {
        hc::AsyncLock::Guard guard = co_await lock.lock(token);
        if (!guard.owns_lock()) {
            order.push_back(name + " gave up");
            co_return;
        }
        order.push_back(name);
        if (hold)
            co_await hold->wait();
    };
    CancellationToken none, cancelled_b;
    auto a = holder("a", none, &release_first);
    EXPECT_TRUE(lock.locked());
    auto b = holder("b", cancelled_b, nullptr);
    auto c = holder("c", none, nullptr);
    EXPECT_FALSE(lock.try_lock());
    cancelled_b.cancel();
    // The two entries are "a" and "b gave up": b wakes from the cancel without a grant and gets an
    // empty guard, while c stays queued.
    ASSERT_TRUE(run_until([&] { return order.size() == 2; }));
    // A caller that comes after c was queued must not overtake it.
    release_first.set();
    // set() only schedules the resume of a, so the lock is still held here and d queues behind c.
    auto d = holder("d", none, nullptr);
    ASSERT_TRUE(run_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b gave up", "c", "d"}));
    ASSERT_TRUE(run_until([&] { return !lock.locked(); }));
    auto guard = lock.try_lock();
    ASSERT_TRUE(guard);
    // unlock() moves the state out of the guard, so its destructor has nothing left to release.
    guard->unlock();
    EXPECT_FALSE(lock.locked());
}
