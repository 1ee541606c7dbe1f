#pragma once
// The connect and reconnect policy shared by the transports that live on the event loop
// (serial, TCP, UDP, UDP server, FTDI): once asked to connect, a transport keeps reopening a
// port that failed or was lost, once every reconnect_period, until disconnect() is called.
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/connections/protocol_adapter.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <chrono>
#include <memory>

// Pause between two attempts to reopen a port.
inline constexpr std::chrono::milliseconds RECONNECT_PERIOD{1000};

class EventLoopConnection : public ConnectionBase {
    Q_OBJECT
public:
    ~EventLoopConnection() override;

    bool connected() const override;
    QCoro::Task<std::optional<int>> connect() override;
    void disconnect() override;
    qint64 bytes_to_write() const override { return adapter_ ? adapter_->bytes_to_write() : 0; }

    // Shortened by tests.
    std::chrono::milliseconds reconnect_period = RECONNECT_PERIOD;

    // A connect or reconnect loop is running.
    bool connecting() const { return connect_lock_.held(); }

protected:
    explicit EventLoopConnection(const char *logger_name, QObject *parent = nullptr);

    // Opens the port with the current settings.
    virtual QCoro::Task<OpenResult> open_port() = 0;
    // What connect() gives when the port was opened, when opening failed, and when the
    // transport was connected already.
    virtual std::optional<int> opened_code() const { return ConnectResult::CONNECTED; }
    virtual std::optional<int> open_failed_code() const { return std::nullopt; }
    virtual std::optional<int> already_connected_code();
    // Log line of a failed reopen in the reconnect loop.
    virtual void log_reopen_failure(const OpenResult &result);

    // Settings changed: reopen with the new ones when connected.
    void settings_changed();
    // The adapter, or null while closed.
    ProtocolAdapter *adapter() const { return adapter_.get(); }
    // Treats the open port as lost, as when the adapter reports it.
    void handle_lost(const QString &error);

    std::shared_ptr<spdlog::logger> log_;

private:
    QCoro::Task<> reconnect_loop();
    void adopt(std::unique_ptr<ProtocolAdapter> adapter);
    void start_connect_soon();

    std::unique_ptr<ProtocolAdapter> adapter_;
    bool reconnect_ = false;
    hc::TryLock connect_lock_;
    // Cancelled by disconnect(): a running connect or reconnect loop stops at once.
    hc::CancellationToken cancel_;
};
