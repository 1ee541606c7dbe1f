#pragma once
// A lock that coroutines wait for, first come first served: work that must not interleave (a
// switch of connections, say) takes it, and whoever comes meanwhile runs after it. Releasing the
// guard hands the lock straight to the next waiter, so nobody can slip in between.
#include "HC_Core/async_tools.h"

#include <deque>
#include <memory>

namespace hc {

class AsyncMutex {
    struct State {
        bool held = false;
        std::deque<AsyncEvent> waiters;
    };

public:
    class Guard {
    public:
        Guard(Guard &&other) noexcept : state_(std::move(other.state_)) {}
        Guard &operator=(Guard &&) = delete;
        Guard(const Guard &) = delete;
        ~Guard() { release(); }
        // Early release; the destructor then does nothing.
        void release();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    QCoro::Task<Guard> lock();
    bool locked() const { return state_->held; }
    // Coroutines waiting for the lock.
    size_t waiting() const { return state_->waiters.size(); }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace hc
