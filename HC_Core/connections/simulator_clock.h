#pragma once
// What drives the simulated boards' loops. The boards' model advances a fixed step per tick; the
// clock only decides when ticks happen, so tests tick by hand and the model stays the same.
#include <QTimer>

#include <chrono>
#include <functional>

// How often the simulated boards' control and motor loops run.
inline constexpr std::chrono::milliseconds SIMULATOR_LOOP_PERIOD{50};

class SimulatorClock {
public:
    virtual ~SimulatorClock() = default;
    // Calls tick once per loop period from now on, until stop() or destruction. A second start
    // replaces the first tick function.
    virtual void start(std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

// Ticks from a Qt timer on the event loop of the thread that made it.
class TimerSimulatorClock final : public SimulatorClock {
public:
    explicit TimerSimulatorClock(std::chrono::milliseconds period = SIMULATOR_LOOP_PERIOD);
    void start(std::function<void()> tick) override;
    void stop() override;
    bool running() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> tick_;
};
