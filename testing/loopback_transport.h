#pragma once
// Two transports joined back to back, as the two ends of a channel between processes: what one
// end sends reaches the other end's byte callbacks from the event loop, in order. A test may
// hold back or drop what travels in one direction.
#include "HC_Core/connections/connection_base.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class LoopbackEnd : public ConnectionBase {
public:
    bool is_connected = true;
    QPointer<LoopbackEnd> peer;
    // Everything this end sent.
    std::vector<QByteArray> sent;
    // When set, decides for every send whether it is delivered now (true) or kept in `held`.
    std::function<bool(const QByteArray &)> pass;
    std::vector<QByteArray> held;
    // What bytes_to_write() reports: a port whose reader does not keep up.
    qint64 unsent = 0;
    qint64 bytes_to_write() const override { return unsent; }

    bool connected() const override { return is_connected; }
    bool reconfigure(const QVariantList &) override { return false; }
    QCoro::Task<std::optional<int>> connect() override
    {
        is_connected = true;
        tell_connected(true);
        co_return std::nullopt;
    }
    void disconnect() override
    {
        is_connected = false;
        tell_connected(false);
    }
    std::optional<int> send_bytes(const QByteArray &bytes) override
    {
        if (!is_connected)
            return SEND_FAILED;
        sent.push_back(bytes);
        if (pass && !pass(bytes)) {
            held.push_back(bytes);
            return std::nullopt;
        }
        deliver_to_peer(bytes);
        return std::nullopt;
    }
    // Sends what was held back, in order.
    void release_held()
    {
        auto all = std::move(held);
        held.clear();
        for (const QByteArray &b : all)
            deliver_to_peer(b);
    }
    void receive(const QByteArray &bytes) { deliver_bytes(bytes); }

private:
    void deliver_to_peer(const QByteArray &bytes)
    {
        QPointer<LoopbackEnd> to = peer;
        QTimer::singleShot(0, [to, bytes] {
            if (to)
                to->receive(bytes);
        });
    }
};

// Everything in `chunks`, in order.
inline QByteArray joined(const std::vector<QByteArray> &chunks)
{
    QByteArray all;
    for (const QByteArray &c : chunks)
        all += c;
    return all;
}

struct LoopbackPair {
    LoopbackEnd a, b;
    LoopbackPair()
    {
        a.peer = &b;
        b.peer = &a;
    }
};
