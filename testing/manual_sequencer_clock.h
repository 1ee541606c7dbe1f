#pragma once
// A sequencer clock that moves only when the test says so: advance() runs every call that falls
// due on the way, in time order, each at its own time.
#include "sequencer/sequencer_clock.h"

#include <map>
#include <utility>

class ManualSequencerClock final : public sequencer::SequencerClock {
public:
    double now() const override { return now_; }
    Id call_later(double seconds, std::function<void()> fn) override
    {
        const Id id = next_++;
        due_.emplace(std::pair{now_ + seconds, id}, std::move(fn));
        return id;
    }
    void cancel(Id id) override
    {
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (it->first.second == id) {
                due_.erase(it);
                return;
            }
    }
    void advance_to(double t)
    {
        // A small tolerance: 0.1 added ten times is not quite 1.0.
        while (!due_.empty() && due_.begin()->first.first <= t + 1e-9) {
            auto node = due_.extract(due_.begin());
            now_ = std::max(now_, node.key().first);
            node.mapped()();
        }
        now_ = std::max(now_, t);
    }
    void advance(double seconds) { advance_to(now_ + seconds); }
    std::size_t pending() const { return due_.size(); }

private:
    double now_ = 1000.0;
    Id next_ = 1;
    std::map<std::pair<double, Id>, std::function<void()>> due_;
};
