/*
 * Runs the stored function on each timer timeout; start() replaces it and begins a new full
 * period, and stop() also releases whatever the function captured.
 */
#include "HC_Core/connections/simulator_clock.h"

TimerSimulatorClock::TimerSimulatorClock(std::chrono::milliseconds period)
{
    timer_.setInterval(period);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // Copied: a tick may stop or restart the clock.
        const auto tick = tick_;
        if (tick)
            tick();
    });
}

void TimerSimulatorClock::start(std::function<void()> tick)
{
    tick_ = std::move(tick);
    timer_.start();
}

void TimerSimulatorClock::stop()
{
    timer_.stop();
    tick_ = nullptr;
}
