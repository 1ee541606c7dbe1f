#pragma once
// Stands in for the simulated boards' connection until they exist: SET_CONNECTION_SIMULATOR is
// accepted and gives a transport that never connects and sends nothing, so the GUI shows the
// link as not connected instead of failing.
// TODO(simulated boards): replace with the simulated connection when it is built.
#include "HC_Core/connections/connection_base.h"

class SimulatorPlaceholderConnection : public ConnectionBase {
    Q_OBJECT
public:
    explicit SimulatorPlaceholderConnection(QVariantList params, QObject *parent = nullptr)
        : ConnectionBase(parent), params_(std::move(params))
    {
        port_ = QStringLiteral("simulator");
    }
    bool connected() const override { return false; }
    bool reconfigure(const QVariantList &params) override
    {
        params_ = params;
        return true;
    }
    QCoro::Task<std::optional<int>> connect() override { co_return std::nullopt; }
    void disconnect() override {}
    std::optional<int> send_bytes(const QByteArray &) override { return SEND_FAILED; }
    const QVariantList &params() const { return params_; }

private:
    QVariantList params_;
};
