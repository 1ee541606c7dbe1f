/*
 * Runs callbacks from single-shot Qt timers held in a map by id. A timer leaves the map when it
 * fires or is cancelled, whichever comes first, so a later cancel finds nothing. Both routes end
 * in deleteLater, because a callback may be running inside a timer's own signal.
 */
#include "sequencer/sequencer_clock.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace sequencer {

TimerSequencerClock::TimerSequencerClock() = default;
TimerSequencerClock::~TimerSequencerClock() = default;

double TimerSequencerClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

SequencerClock::Id TimerSequencerClock::call_later(double seconds, std::function<void()> fn)
{
    const Id id = next_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fn = std::move(fn)] {
        // The timer goes first: fn may schedule or cancel others.
        auto spent = timers_.extract(id);
        fn();
        if (!spent.empty())
            spent.mapped().release()->deleteLater();
    });
    // A negative delay counts as zero; others round to whole milliseconds, so 0.0006 s waits 1 ms.
    timer->start(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
    timers_.emplace(id, std::move(timer));
    return id;
}

void TimerSequencerClock::cancel(Id id)
{
    const auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second->stop();
    it->second.release()->deleteLater();
    timers_.erase(it);
}

} // namespace sequencer
