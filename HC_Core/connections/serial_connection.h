#pragma once
// A serial line through Qt SerialPort.
#include "HC_Core/connections/event_loop_connection.h"
#include "HC_Core/connections/serial_settings.h"

class SerialConnection : public EventLoopConnection {
    Q_OBJECT
public:
    explicit SerialConnection(SerialSettings settings, QObject *parent = nullptr);

    const SerialSettings &settings() const { return settings_; }
    bool reconfigure(const QVariantList &params) override;
    // Equal settings change nothing; changed ones reopen an open port.
    void reconfigure(const SerialSettings &settings);

    // Nothing when written, -1 when not connected or the write failed. A failed write (other
    // than a permission error) counts as a lost port.
    std::optional<int> send_bytes(const QByteArray &bytes) override;

protected:
    QCoro::Task<OpenResult> open_port() override;
    std::optional<int> open_failed_code() const override { return ConnectResult::OPEN_FAILED; }
    void log_reopen_failure(const OpenResult &result) override;

private:
    SerialSettings settings_;
};
