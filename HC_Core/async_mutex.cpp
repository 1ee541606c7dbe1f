/*
 * Passes a held lock from one coroutine to the next in order of arrival, leaving `held` true
 * throughout.
 */
#include "HC_Core/async_mutex.h"

namespace hc {

void AsyncMutex::Guard::release()
{
    if (!state_)
        return;
    // Empties the guard before anything else, so a second release returns at once.
    const auto state = std::move(state_);
    if (state->waiters.empty()) {
        state->held = false;
        return;
    }
    // Still held: it passes to the first waiter.
    AsyncEvent next = state->waiters.front();
    state->waiters.pop_front();
    next.set();
}

QCoro::Task<AsyncMutex::Guard> AsyncMutex::lock()
{
    // This copy keeps the state alive during the wait, even if the mutex is destroyed.
    const auto state = state_;
    if (!state->held) {
        state->held = true;
        co_return Guard(state);
    }
    AsyncEvent turn;
    state->waiters.push_back(turn);
    co_await turn.wait();
    co_return Guard(state);
}

} // namespace hc
