#pragma once
// A sleep for loops that wake many times a second (the connection manager's passes, heartbeat
// polling, board watchdogs): `co_await hc::TimerSleep(duration, token)` gives true when the full
// time passed and false when the token was cancelled, like CancellationToken::sleep, but costs one
// self-deleting single-shot timer and no coroutine frame, and the sleeper resumes straight from
// the timer instead of through a posted event. A cancel still resumes it from the event loop,
// never inside the caller that cancelled.
#include "HC_Core/async_tools.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>

namespace hc {

class TimerSleep {
public:
    explicit TimerSleep(std::chrono::milliseconds duration, CancellationToken token = {},
                        Qt::TimerType type = Qt::CoarseTimer)
        : duration_(std::max(duration, std::chrono::milliseconds(0))), token_(std::move(token)), type_(type)
    {
    }

    bool await_ready() const { return token_.cancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        state->handle = handle;
        // Cancelled during the sleep: resumed from the loop; the timer then finds it done.
        state->cancel_callback = token_.on_cancel([state] {
            if (state->done)
                return;
            state->done = true;
            QTimer::singleShot(0, [state] { state->handle.resume(); });
        });
        if (state->done)
            return;
        QTimer::singleShot(int(duration_.count()), type_, [state, token = token_] {
            if (state->done)
                return;
            state->done = true;
            token.remove_on_cancel(state->cancel_callback);
            state->handle.resume();
        });
    }

    bool await_resume() const { return !token_.cancelled(); }

private:
    struct State {
        std::coroutine_handle<> handle;
        CallbackToken cancel_callback = 0;
        bool done = false;
    };

    std::chrono::milliseconds duration_;
    CancellationToken token_;
    Qt::TimerType type_;
};

} // namespace hc
