#pragma once
// A control clock that moves only when the test says so. Installed for the lifetime of the
// object; every product control task then sleeps on it, and tick() runs exactly one control
// period: the time moves on and every task whose deadline passed runs its pass.
#include "products/hs_control_product.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

class VirtualControlClock final : public HSControlProduct::ControlClock {
public:
    VirtualControlClock() { HSControlProduct::set_control_clock(this); }
    ~VirtualControlClock() override { HSControlProduct::set_control_clock(nullptr); }

    HSControlProduct::TimePoint now() const override { return now_; }

    QCoro::Task<bool> sleep_until(HSControlProduct::TimePoint deadline, hc::CancellationToken token) override
    {
        auto waiter = std::make_shared<Waiter>(Waiter{deadline, {}});
        waiters_->push_back(waiter);
        const auto waiters = waiters_;
        co_await waiter->event.wait(hc::WAIT_FOREVER, token);
        std::erase(*waiters, waiter);
        co_return !token.cancelled();
    }

    // Moves the time on and lets every task that is due run.
    void advance(std::chrono::nanoseconds step)
    {
        now_ += step;
        const auto due = *waiters_;
        for (const auto &w : due)
            if (w->deadline <= now_)
                w->event.set();
        settle();
    }
    void tick(int periods = 1)
    {
        for (int i = 0; i < periods; ++i)
            advance(control_constants::CONTROL_PERIOD);
    }
    // Runs what the event loop has queued (resumed tasks, deferred starts).
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    size_t sleeping() const { return waiters_->size(); }

private:
    struct Waiter {
        HSControlProduct::TimePoint deadline;
        hc::AsyncEvent event;
    };
    HSControlProduct::TimePoint now_{std::chrono::hours(1)};
    std::shared_ptr<std::vector<std::shared_ptr<Waiter>>> waiters_ =
        std::make_shared<std::vector<std::shared_ptr<Waiter>>>();
};
