#pragma once
// Time for the bootloader client's waits, so that tests run its time-outs and pauses on a clock
// they move themselves instead of sleeping.
#include "HC_Core/async_tools.h"

#include <QCoro/QCoroTask>

#include <chrono>

class BootloaderClock {
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    virtual ~BootloaderClock() = default;
    virtual Clock::time_point now() const = 0;
    // Resumes when `wake` is set or the deadline has come, whichever is first.
    virtual QCoro::Task<> wait_until(Clock::time_point deadline, const hc::AsyncEvent &wake) = 0;

    QCoro::Task<> sleep(Seconds duration);
    Clock::time_point after(Seconds duration) const
    {
        return now() + std::chrono::duration_cast<Clock::duration>(duration);
    }
};

// The wall clock; the wait is a timer and the event, no polling.
class SteadyBootloaderClock final : public BootloaderClock {
public:
    Clock::time_point now() const override { return Clock::now(); }
    QCoro::Task<> wait_until(Clock::time_point deadline, const hc::AsyncEvent &wake) override;
};

BootloaderClock &steady_bootloader_clock();
