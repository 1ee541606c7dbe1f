#pragma once
// What the sequencer times its steps with. The station uses the event loop's timers; tests
// install a clock they move by hand, so a ten-second sequence runs in no time.
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace sequencer {

class SequencerClock {
public:
    using Id = std::uint64_t;
    virtual ~SequencerClock() = default;
    // Seconds on a steady clock.
    virtual double now() const = 0;
    // Calls `fn` once, `seconds` from now (on the event loop). The id cancels it.
    virtual Id call_later(double seconds, std::function<void()> fn) = 0;
    // A cancelled call never runs; an unknown or spent id is ignored.
    virtual void cancel(Id id) = 0;
};

// Precise single-shot timers of the event loop.
class TimerSequencerClock final : public SequencerClock {
public:
    TimerSequencerClock();
    ~TimerSequencerClock() override;
    double now() const override;
    Id call_later(double seconds, std::function<void()> fn) override;
    void cancel(Id id) override;

private:
    std::map<Id, std::unique_ptr<QTimer>> timers_;
    Id next_ = 1;
};

} // namespace sequencer
