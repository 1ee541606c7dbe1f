#pragma once
// Small building blocks for code that runs on the Qt event loop with QCoro coroutines:
// callback sets keyed by tokens, cancellation tokens whose waits wake on cancel, an event and a
// one-shot value with time-outs, a lock that is tried, never waited for, and a lock that is waited
// for in call order.
//
// Waiters are resumed from the event loop (a zero-time timer), never from inside set() or
// cancel(), so a coroutine cannot run in the middle of the code that woke it.
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hc {

using CallbackToken = quint64;

// Waits given this time-out never time out.
inline constexpr std::chrono::milliseconds WAIT_FOREVER{-1};

namespace detail {
void log_callback_exception(const char *what);
}

// A set of callbacks. Registering returns a token, removing takes it. dispatch() runs over a
// snapshot, so a callback may add or remove callbacks (itself included) or even destroy the
// registry's owner; a callback removed during a dispatch is not called afterwards. Exceptions
// thrown by a callback are logged and swallowed, and dispatch goes on with the next one.
template <typename... Args>
class CallbackRegistry {
public:
    using Callback = std::function<void(Args...)>;

    CallbackRegistry() = default;
    ~CallbackRegistry() { *alive_ = false; }
    CallbackRegistry(const CallbackRegistry &) = delete;
    CallbackRegistry &operator=(const CallbackRegistry &) = delete;

    CallbackToken add(Callback callback)
    {
        const CallbackToken token = ++last_token_;
        entries_.push_back({token, std::make_shared<Callback>(std::move(callback))});
        return token;
    }

    // Removing a token that is not there does nothing.
    bool remove(CallbackToken token)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->token == token) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }

    bool contains(CallbackToken token) const
    {
        for (const auto &e : entries_)
            if (e.token == token)
                return true;
        return false;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    void dispatch(Args... args) const
    {
        if (entries_.empty())
            return;
        const auto alive = alive_;
        const auto snapshot = entries_;
        for (const auto &e : snapshot) {
            if (!*alive)
                return;
            if (!contains(e.token))
                continue;
            try {
                (*e.callback)(args...);
            } catch (const std::exception &ex) {
                detail::log_callback_exception(ex.what());
            } catch (...) {
                detail::log_callback_exception("unknown exception");
            }
        }
    }

private:
    struct Entry {
        CallbackToken token;
        std::shared_ptr<Callback> callback;
    };
    std::vector<Entry> entries_;
    CallbackToken last_token_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A cancellation flag shared by all copies of a token. Long-lived loops check it after every
// co_await; sleep() and the waits below wake at once when it is cancelled.
class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool cancelled() const;

    // Called once, on cancel (at once when already cancelled).
    CallbackToken on_cancel(std::function<void()> callback) const;
    void remove_on_cancel(CallbackToken token) const;

    // True when the full time passed, false when cancelled (before or during the sleep).
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// An event that coroutines wait for, with a time-out and a cancellation token.
class AsyncEvent {
public:
    AsyncEvent();

    void set();
    void clear();
    bool is_set() const;

    // True when the event was set, false on time-out or cancel.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = WAIT_FOREVER,
                           CancellationToken token = {}) const;

    struct State; // shared with the waiters, which may outlive the event

private:
    std::shared_ptr<State> state_;
};

// A value delivered once to whoever waits for it; later set() calls are ignored.
// Copies share the value, so a waiter stays safe when the original is destroyed.
template <typename T>
class OneShotWaiter {
public:
    // False when a value had been set already.
    bool set(T value)
    {
        if (state_->value)
            return false;
        state_->value = std::move(value);
        state_->event.set();
        return true;
    }

    bool is_set() const { return state_->value.has_value(); }

    // The value, or nothing on time-out or cancel.
    QCoro::Task<std::optional<T>> wait(std::chrono::milliseconds timeout = WAIT_FOREVER,
                                       CancellationToken token = {}) const
    {
        const auto state = state_;
        co_await state->event.wait(timeout, token);
        co_return state->value;
    }

private:
    struct State {
        AsyncEvent event;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A lock that is only ever tried: a second taker gets nothing instead of waiting. A guard
// released after force_release() (or after the lock was taken again) releases nothing, so a
// cancelled loop that wakes late never frees a lock held by its successor.
class TryLock {
    struct State {
        bool held = false;
        quint64 generation = 0;
    };

public:
    class Guard {
    public:
        Guard(Guard &&other) noexcept : state_(std::move(other.state_)), generation_(other.generation_) {}
        Guard &operator=(Guard &&) = delete;
        Guard(const Guard &) = delete;
        ~Guard()
        {
            if (state_ && state_->held && state_->generation == generation_)
                state_->held = false;
        }

    private:
        friend class TryLock;
        Guard(std::shared_ptr<State> state, quint64 generation) : state_(std::move(state)), generation_(generation) {}
        std::shared_ptr<State> state_;
        quint64 generation_;
    };

    std::optional<Guard> try_acquire()
    {
        if (state_->held)
            return std::nullopt;
        state_->held = true;
        return Guard(state_, ++state_->generation);
    }
    bool held() const { return state_->held; }
    void force_release() { state_->held = false; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A lock that coroutines wait for, served strictly in call order: release hands it straight to
// the longest waiter, so a late caller never overtakes one that is already waiting. A waiter
// whose wait was cancelled (or whose coroutine went away) is skipped.
class AsyncLock {
    struct Waiter;
    struct State {
        bool held = false;
        std::deque<std::weak_ptr<Waiter>> queue;
        void release();
    };
    struct Waiter {
        explicit Waiter(std::shared_ptr<State> s) : state(std::move(s)) {}
        // Granted but never taken (the waiter went away first): pass the lock on.
        ~Waiter()
        {
            if (granted && !taken)
                state->release();
        }
        std::shared_ptr<State> state;
        AsyncEvent event;
        bool granted = false;
        bool taken = false;
    };

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard &&other) noexcept : state_(std::move(other.state_)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                unlock();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        bool owns_lock() const { return bool(state_); }
        void unlock()
        {
            if (auto s = std::move(state_))
                s->release();
        }

    private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // Waits for the lock. The guard holds nothing when the token was cancelled first.
    QCoro::Task<Guard> lock(CancellationToken token = {});
    std::optional<Guard> try_lock();

    bool locked() const { return state_->held; }
    // Waiters still queued (cancelled ones included until they are skipped).
    size_t waiting() const { return state_->queue.size(); }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace hc
