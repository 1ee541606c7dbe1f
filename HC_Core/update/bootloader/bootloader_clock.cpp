#include "HC_Core/update/bootloader/bootloader_clock.h"

QCoro::Task<> BootloaderClock::sleep(Seconds duration)
{
    const hc::AsyncEvent never;
    co_await wait_until(after(duration), never);
}

QCoro::Task<> SteadyBootloaderClock::wait_until(Clock::time_point deadline, const hc::AsyncEvent &wake)
{
    using namespace std::chrono;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        co_return;
    // Rounded up: waking a little early would only come back for a zero-length wait.
    const auto ms = ceil<milliseconds>(left);
    co_await wake.wait(ms);
}

BootloaderClock &steady_bootloader_clock()
{
    static SteadyBootloaderClock clock;
    return clock;
}
