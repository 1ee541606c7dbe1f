/*
 * Implements cancellation tokens, events with time-outs and a first-come lock for coroutines on
 * one event loop. A wait hooks one finish function to the event, the token and, if asked, a timer;
 * the first to fire unhooks the rest and schedules the resume. sleep() is such a wait on an event
 * that is not set, and the lock gives each queued waiter an event of its own. State sits behind
 * shared pointers, so copies act as one object and a suspended wait outlives the object it was
 * started on.
 */
#include "HC_Core/async_tools.h"

#include "HC_Core/hc_logging.h"

#include <QTimer>

#include <atomic>
#include <coroutine>

namespace hc {

namespace detail {
void log_callback_exception(const char *what)
{
    static const auto log = getLogger("HC_Core.async_tools");
    log->error("Exception in callback: {}", what);
}
} // namespace detail

struct CancellationToken::State {
    // Atomic so that a worker thread may read it (ThreadWithKill); everything else stays on the
    // thread that owns the token.
    std::atomic<bool> cancelled = false;
    CallbackRegistry<> on_cancel;
};

struct AsyncEvent::State {
    bool is_set = false;
    CallbackRegistry<> waiters;
};

namespace {

// One suspended waiter. Whichever comes first (event, cancel, time-out) finishes it; the others
// are unhooked. The coroutine is resumed from the event loop.
struct PendingWait {
    std::coroutine_handle<> handle;
    bool done = false;
    bool result = false;
    CallbackToken event_token = 0;
    CallbackToken cancel_token = 0;
    QTimer *timer = nullptr;
};

} // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel()
{
    // exchange() lets one call through, so a repeated cancel(), even from inside a callback,
    // dispatches nothing.
    if (state_->cancelled.exchange(true))
        return;
    // A callback may destroy this token; the local copy keeps the registry alive for the clear()
    // after it.
    const auto state = state_;
    state->on_cancel.dispatch();
    state->on_cancel.clear();
}

bool CancellationToken::cancelled() const { return state_->cancelled; }

CallbackToken CancellationToken::on_cancel(std::function<void()> callback) const
{
    if (state_->cancelled) {
        callback();
        // The registry hands out tokens from 1 up, so removing 0 later does nothing.
        return 0;
    }
    return state_->on_cancel.add(std::move(callback));
}

void CancellationToken::remove_on_cancel(CallbackToken token) const { state_->on_cancel.remove(token); }

QCoro::Task<bool> CancellationToken::sleep(std::chrono::milliseconds duration) const
{
    const CancellationToken self = *this;
    if (self.cancelled())
        co_return false;
    AsyncEvent never;
    co_await never.wait(duration, self);
    // The wait returns false both on time-out and on cancel, so the flag tells them apart.
    co_return !self.cancelled();
}

AsyncEvent::AsyncEvent() : state_(std::make_shared<State>()) {}

void AsyncEvent::set()
{
    if (state_->is_set)
        return;
    state_->is_set = true;
    const auto state = state_;
    state->waiters.dispatch();
}

void AsyncEvent::clear() { state_->is_set = false; }

bool AsyncEvent::is_set() const { return state_->is_set; }

namespace {

struct EventAwaiter {
    std::shared_ptr<AsyncEvent::State> event;
    std::chrono::milliseconds timeout;
    CancellationToken token;
    std::shared_ptr<PendingWait> pending = std::make_shared<PendingWait>();

    // Without a suspend, done stays false and await_resume() reads the event: when it is set and
    // the token is cancelled too, the wait reports true.
    bool await_ready() const { return event->is_set || token.cancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        pending->handle = handle;
        auto finish = [p = pending, ev = event, tok = token](bool result) {
            if (p->done)
                return;
            p->done = true;
            p->result = result;
            ev->waiters.remove(p->event_token);
            tok.remove_on_cancel(p->cancel_token);
            if (p->timer) {
                p->timer->stop();
                p->timer->deleteLater();
                p->timer = nullptr;
            }
            QTimer::singleShot(0, [h = p->handle] { h.resume(); });
        };
        pending->event_token = event->waiters.add([finish] { finish(true); });
        pending->cancel_token = token.on_cancel([finish] { finish(false); });
        // A negative time-out such as WAIT_FOREVER (-1) gets no timer, while 0 gets one that fires
        // on a later loop turn.
        if (timeout.count() >= 0 && !pending->done) {
            pending->timer = new QTimer();
            pending->timer->setSingleShot(true);
            QObject::connect(pending->timer, &QTimer::timeout, [finish] { finish(false); });
            pending->timer->start(timeout);
        }
    }

    bool await_resume() const { return pending->done ? pending->result : event->is_set; }
};

} // namespace

QCoro::Task<bool> AsyncEvent::wait(std::chrono::milliseconds timeout, CancellationToken token) const
{
    // Named awaiter and result: g++ 12 mishandles temporaries inside co_return co_await.
    EventAwaiter awaiter{state_, timeout, token};
    const bool result = co_await awaiter;
    co_return result;
}

void AsyncLock::State::release()
{
    while (!queue.empty()) {
        const auto waiter = queue.front().lock();
        queue.pop_front();
        if (waiter && !waiter->granted) {
            waiter->granted = true; // the lock stays held: it passes to this waiter
            waiter->event.set();
            return;
        }
    }
    held = false;
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock()
{
    // held stays true while the lock passes from one holder to the next, so this cannot overtake a
    // queued waiter.
    if (state_->held)
        return std::nullopt;
    state_->held = true;
    return Guard(state_);
}

QCoro::Task<AsyncLock::Guard> AsyncLock::lock(CancellationToken token)
{
    const auto state = state_;
    if (!state->held) {
        state->held = true;
        co_return Guard(state);
    }
    if (token.cancelled())
        co_return Guard();
    // The coroutine frame owns the waiter and the queue holds a weak reference, so a destroyed
    // coroutine leaves an expired entry that release() skips.
    const auto waiter = std::make_shared<Waiter>(state);
    state->queue.push_back(waiter);
    const bool woke = co_await waiter->event.wait(WAIT_FOREVER, token);
    // The lock may have been handed over in the same turn as the cancel: it is ours then.
    if (!woke && !waiter->granted)
        co_return Guard();
    // From here the guard owns the lock; without this mark the Waiter destructor would release it
    // a second time.
    waiter->taken = true;
    co_return Guard(state);
}

} // namespace hc
