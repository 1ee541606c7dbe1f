#pragma once
// A bootloader clock that jumps: a wait moves time at once to its deadline or to the next moment
// a simulated board answers, whichever is first, so a test runs every time-out and pause of the
// client in milliseconds and can still check the times at which it wrote.
#include "HC_Core/timer_sleep.h"
#include "HC_Core/update/bootloader/bootloader_clock.h"

#include <functional>
#include <optional>
#include <vector>

class ManualBootloaderClock final : public BootloaderClock {
public:
    using NextEvent = std::function<std::optional<Clock::time_point>()>;

    Clock::time_point now() const override { return now_; }

    QCoro::Task<> wait_until(Clock::time_point deadline, const hc::AsyncEvent &wake) override
    {
        ++waits;
        if (!wake.is_set()) {
            Clock::time_point to = deadline;
            for (const auto &source : sources_)
                if (const auto t = source(); t && *t > now_ && *t < to)
                    to = *t;
            if (to > now_)
                now_ = to;
        }
        // Still a turn of the event loop, as a real wait is.
        co_await hc::TimerSleep(std::chrono::milliseconds(0));
    }

    // Something that will happen at a time of its own (a late reply).
    void add_event_source(NextEvent source) { sources_.push_back(std::move(source)); }
    void advance(Clock::duration d) { now_ += d; }
    // Seconds since the clock was made.
    double seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - start).count(); }

    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    int waits = 0;

private:
    Clock::time_point now_ = start;
    std::vector<NextEvent> sources_;
};
