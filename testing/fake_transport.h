#pragma once
// A transport stand-in for protocol tests: records every write, and delivers bytes to the byte
// callbacks as if the device had sent them. `on_write` lets a test play the device.
#include "HC_Core/connections/connection_base.h"

#include <functional>
#include <vector>

class FakeTransport : public ConnectionBase {
public:
    explicit FakeTransport(const QString &port = QStringLiteral("fake")) { port_ = port; }

    bool is_connected = true;
    std::vector<QByteArray> writes;
    std::function<void(const QByteArray &)> on_write;

    bool connected() const override { return is_connected; }
    bool reconfigure(const QVariantList &) override { return false; }
    QCoro::Task<std::optional<int>> connect() override
    {
        is_connected = true;
        co_return ConnectResult::CONNECTED;
    }
    void disconnect() override { is_connected = false; }
    std::optional<int> send_bytes(const QByteArray &bytes) override
    {
        writes.push_back(bytes);
        if (on_write)
            on_write(bytes);
        return std::nullopt;
    }

    // Bytes from the device.
    void feed(const QByteArray &bytes) { deliver_bytes(bytes); }

    QByteArray written() const
    {
        QByteArray all;
        for (const QByteArray &w : writes)
            all += w;
        return all;
    }
};
