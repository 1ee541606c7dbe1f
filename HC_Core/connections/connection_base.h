#pragma once
// The contract every transport keeps: it moves raw bytes between the station and one port,
// tells its byte callbacks every chunk it reads, tells its connected callbacks every change of
// its connected state, and reports failures as return codes and log lines, never as exceptions.
#include "HC_Core/async_tools.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// Results of connect(). No value means: a pipe connect, or a socket or FTDI open that failed
// (its reconnect loop was started).
namespace ConnectResult {
inline constexpr int CONNECTED = 1;           // the port was opened by this call
inline constexpr int FTDI_OPENED = 0;         // an FTDI adapter was opened
inline constexpr int OPEN_FAILED = -1;        // a serial port could not be opened; a reconnect loop was started
inline constexpr int ALREADY_CONNECTING = -2; // a connect or reconnect loop is running; nothing was done
inline constexpr int ALREADY_CONNECTED = -3;  // nothing was done
} // namespace ConnectResult

// Result of send_bytes() where it reports failure.
inline constexpr int SEND_FAILED = -1;

using BytesCallback = std::function<void(const QByteArray &)>;
using ConnectedCallback = std::function<void(bool)>;

// connect() and disconnect() hide QObject's functions of the same names: inside a transport,
// signal connections are written QObject::connect(...).
class ConnectionBase : public QObject {
    Q_OBJECT
public:
    explicit ConnectionBase(QObject *parent = nullptr) : QObject(parent) {}
    ~ConnectionBase() override = default;
    ConnectionBase(const ConnectionBase &) = delete;
    ConnectionBase &operator=(const ConnectionBase &) = delete;

    // The port as text: a serial port name, or the address of a socket, for log lines.
    QString port() const { return port_; }

    virtual bool connected() const = 0;
    // New settings, as the instruction that carries them lists them. False when they are
    // unusable (nothing is changed then).
    virtual bool reconfigure(const QVariantList &params) = 0;
    virtual QCoro::Task<std::optional<int>> connect() = 0;
    virtual void disconnect() = 0;
    virtual std::optional<int> send_bytes(const QByteArray &bytes) = 0;
    virtual void flush() {}
    // Bytes given to send_bytes() that have not left for the port yet.
    virtual qint64 bytes_to_write() const { return 0; }

    hc::CallbackToken add_bytes_callback(BytesCallback callback) { return bytes_callbacks_.add(std::move(callback)); }
    void remove_bytes_callback(hc::CallbackToken token) { bytes_callbacks_.remove(token); }
    hc::CallbackToken add_connected_callback(ConnectedCallback callback) { return connected_callbacks_.add(std::move(callback)); }
    void remove_connected_callback(hc::CallbackToken token) { connected_callbacks_.remove(token); }

protected:
    void deliver_bytes(const QByteArray &bytes) { bytes_callbacks_.dispatch(bytes); }
    void tell_connected(bool connected) { connected_callbacks_.dispatch(connected); }

    QString port_;

private:
    hc::CallbackRegistry<const QByteArray &> bytes_callbacks_;
    hc::CallbackRegistry<bool> connected_callbacks_;
};
