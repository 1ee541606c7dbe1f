#pragma once
// A SimulatorClock that ticks only when a test says so. Every clock made from one
// ManualClockSet is reachable through it, so a test can tick all of them and see how many are
// still running after their owners went away.
#include "HC_Core/connections/simulator_clock.h"

#include <algorithm>
#include <memory>
#include <vector>

class ManualClockSet {
public:
    class Clock final : public SimulatorClock {
    public:
        explicit Clock(std::shared_ptr<std::vector<Clock *>> set) : set_(std::move(set)) { set_->push_back(this); }
        ~Clock() override { set_->erase(std::remove(set_->begin(), set_->end(), this), set_->end()); }
        void start(std::function<void()> tick) override { tick_ = std::move(tick); }
        void stop() override { tick_ = nullptr; }
        bool running() const override { return bool(tick_); }
        void tick()
        {
            const auto tick = tick_;
            if (tick)
                tick();
        }

    private:
        std::shared_ptr<std::vector<Clock *>> set_;
        std::function<void()> tick_;
    };

    std::unique_ptr<SimulatorClock> make() { return std::make_unique<Clock>(clocks_); }

    // Ticks every running clock n times.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            const auto clocks = *clocks_;
            for (Clock *c : clocks)
                if (std::find(clocks_->begin(), clocks_->end(), c) != clocks_->end())
                    c->tick();
        }
    }

    // Clocks that exist and have a tick function.
    int running() const
    {
        return int(std::count_if(clocks_->begin(), clocks_->end(), [](const Clock *c) { return c->running(); }));
    }
    int alive() const { return int(clocks_->size()); }

private:
    std::shared_ptr<std::vector<Clock *>> clocks_ = std::make_shared<std::vector<Clock *>>();
};
