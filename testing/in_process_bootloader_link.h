#pragma once
// The simulated bootloader reached in-process: what the client writes goes straight to the bus,
// and its answers come back at the time each one is due on the given clock. Every write is kept
// with its time, so tests compare the exact bytes of each command.
#include "simulated_bootloader.h"

#include "HC_Core/update/bootloader/bootloader_clock.h"
#include "HC_Core/update/bootloader/bootloader_link.h"

#include <QObject>
#include <QTimer>

#include <deque>

class InProcessBootloaderLink final : public BootloaderLink {
public:
    using Clock = BootloaderClock::Clock;
    struct Write {
        Clock::time_point at;
        QByteArray bytes;
    };

    InProcessBootloaderLink(SimulatedBootloaderBus &bus, BootloaderClock &clock) : bus_(bus), clock_(clock) {}

    void clear_bytes() override
    {
        deliver_due();
        rx_.clear();
    }

    int send_bytes(const QByteArray &bytes) override
    {
        if (!open)
            return 0;
        const auto now = clock_.now();
        writes.push_back({now, bytes});
        for (auto &reply : bus_.receive(bytes)) {
            const auto at = now + reply.delay;
            auto it = pending_.begin();
            while (it != pending_.end() && it->first <= at)
                ++it;
            pending_.insert(it, {at, reply.bytes});
            // On a real clock a late answer needs something to announce it when it is due.
            if (reply.delay > Clock::duration::zero())
                QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(reply.delay), &context_,
                                   [this] { deliver_due(); });
        }
        deliver_due();
        return 1;
    }

    QByteArray read_bytes(int count) override
    {
        deliver_due();
        const QByteArray out = rx_.left(count);
        rx_.remove(0, out.size());
        return out;
    }

    hc::CallbackToken add_arrival_callback(std::function<void()> callback) override
    {
        return arrivals_.add(std::move(callback));
    }
    void remove_arrival_callback(hc::CallbackToken token) override { arrivals_.remove(token); }

    // Bytes as if a board had sent them now.
    void inject(const QByteArray &bytes)
    {
        rx_.append(bytes);
        arrivals_.dispatch();
    }
    // When the next answer not yet delivered is due.
    std::optional<Clock::time_point> next_arrival() const
    {
        if (pending_.empty())
            return std::nullopt;
        return pending_.front().first;
    }
    int buffered()
    {
        deliver_due();
        return int(rx_.size());
    }
    // All writes joined.
    QByteArray written() const
    {
        QByteArray all;
        for (const auto &w : writes)
            all += w.bytes;
        return all;
    }

    std::vector<Write> writes;
    bool open = true; // a closed link takes no writes

private:
    void deliver_due()
    {
        const auto now = clock_.now();
        bool any = false;
        while (!pending_.empty() && pending_.front().first <= now) {
            rx_.append(pending_.front().second);
            pending_.pop_front();
            any = true;
        }
        if (any)
            arrivals_.dispatch();
    }

    SimulatedBootloaderBus &bus_;
    BootloaderClock &clock_;
    QByteArray rx_;
    std::deque<std::pair<Clock::time_point, QByteArray>> pending_;
    hc::CallbackRegistry<> arrivals_;
    QObject context_;
};
