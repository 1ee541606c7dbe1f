#include "hudpanels/factory_modules/scheduled_callbacks.h"

#include <QMetaObject>
#include <QTimer>

ScheduledCallbacks &ScheduledCallbacks::instance()
{
    // Never destroyed: timers of objects that outlive static destruction still find it.
    static auto *registry = new ScheduledCallbacks;
    return *registry;
}

quint64 ScheduledCallbacks::schedule(QObject *owner, QString method, std::chrono::milliseconds interval,
                                     std::function<void()> fn, bool repeating)
{
    const quint64 id = ++last_id_;
    // The timer is the owner's child: it dies with it, and its entry with the timer.
    auto *timer = new QTimer(owner);
    timer->setSingleShot(!repeating);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn), repeating] {
        if (!repeating)
            cancel(id);
        fn();
    });
    QObject::connect(timer, &QObject::destroyed, [this, id] { timers_.erase(id); });
    Entry entry{id, QString::fromLatin1(owner->metaObject()->className()), std::move(method),
                double(interval.count()) / 1000.0, repeating, owner};
    timers_[id] = Scheduled{std::move(entry), timer};
    timer->start();
    return id;
}

void ScheduledCallbacks::cancel(quint64 id)
{
    const auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    QPointer<QTimer> timer = it->second.timer;
    timers_.erase(it);
    if (timer) {
        timer->stop();
        // Not deleted at once: the timer may be running this very callback.
        timer->deleteLater();
    }
}

std::vector<ScheduledCallbacks::Entry> ScheduledCallbacks::entries() const
{
    std::vector<Entry> out;
    for (const auto &[id, s] : timers_)
        if (s.timer)
            out.push_back(s.entry);
    return out;
}

void ScheduledPoll::start(std::chrono::milliseconds interval, std::function<void()> fn)
{
    stop();
    id_ = ScheduledCallbacks::instance().schedule(owner_, method_, interval, std::move(fn));
}

void ScheduledPoll::stop()
{
    if (id_ != 0)
        ScheduledCallbacks::instance().cancel(id_);
    id_ = 0;
}
