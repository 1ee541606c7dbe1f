#pragma once
// The station's scheduled callbacks, listed. Qt keeps no list of pending timers, so periodic polls
// are scheduled through this registry: each entry names its owner's class and the method it runs,
// its time-out, and can be cancelled. An entry goes with its owner or its cancel; the diagnostics
// tool lists the entries and clears duplicates (two entries running the same method of the same
// object). GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QTimer;

class ScheduledCallbacks {
public:
    struct Entry {
        quint64 id = 0;
        QString owner_class;
        QString method;
        double timeout_s = 0;
        bool repeating = true;
        // The object whose method it runs (compared, never dereferenced by callers).
        const QObject *owner = nullptr;
    };

    static ScheduledCallbacks &instance();

    // Runs `fn` every `interval` (or once) on the owner's thread until cancelled or the owner goes.
    quint64 schedule(QObject *owner, QString method, std::chrono::milliseconds interval, std::function<void()> fn,
                     bool repeating = true);
    // Cancelling an id that is gone does nothing.
    void cancel(quint64 id);
    bool active(quint64 id) const { return timers_.count(id) != 0; }
    // The live entries, oldest first.
    std::vector<Entry> entries() const;

    ScheduledCallbacks(const ScheduledCallbacks &) = delete;
    ScheduledCallbacks &operator=(const ScheduledCallbacks &) = delete;

private:
    ScheduledCallbacks() = default;
    struct Scheduled {
        Entry entry;
        QPointer<QTimer> timer;
    };
    std::map<quint64, Scheduled> timers_;
    quint64 last_id_ = 0;
};

// One periodic poll of an object, through the registry: start, stop, and gone with its holder.
class ScheduledPoll {
public:
    ScheduledPoll(QObject *owner, QString method) : owner_(owner), method_(std::move(method)) {}
    ~ScheduledPoll() { stop(); }
    ScheduledPoll(const ScheduledPoll &) = delete;
    ScheduledPoll &operator=(const ScheduledPoll &) = delete;

    void start(std::chrono::milliseconds interval, std::function<void()> fn);
    void stop();
    bool active() const { return id_ != 0 && ScheduledCallbacks::instance().active(id_); }

private:
    QObject *owner_;
    QString method_;
    quint64 id_ = 0;
};
