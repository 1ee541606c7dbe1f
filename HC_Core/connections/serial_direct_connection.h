#pragma once
// A serial line used without an event loop (the firmware-writer process): every call blocks for
// at most its own short time-out and reports failures as -1.
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/connections/serial_settings.h"

#include <QSerialPort>

#include <spdlog/logger.h>

// Longest wait of read_bytes() for the first byte, and of send_bytes() for the line to take
// the bytes.
inline constexpr std::chrono::milliseconds SERIAL_DIRECT_READ_TIMEOUT{1};
inline constexpr std::chrono::milliseconds SERIAL_DIRECT_WRITE_TIMEOUT{1000};

class SerialDirectConnection : public ConnectionBase {
    Q_OBJECT
public:
    explicit SerialDirectConnection(SerialSettings settings, QObject *parent = nullptr);
    ~SerialDirectConnection() override;

    const SerialSettings &settings() const { return settings_; }

    // Opens the port with the stored settings; false (and logged) when it cannot.
    bool open();
    bool connected() const override;
    // Up to count bytes: what is waiting, or what arrives within read_timeout. Nothing (-1)
    // on a closed port or an error.
    std::optional<QByteArray> read_bytes(qint64 count = 4096);
    // The number of bytes written, or -1.
    std::optional<int> send_bytes(const QByteArray &bytes) override;
    void disconnect() override;
    // Opens the port: 1, or -1 when it cannot be opened. There is no reconnect loop here.
    QCoro::Task<std::optional<int>> connect() override;
    // New settings; an open port is reopened with them.
    bool reconfigure(const QVariantList &params) override;

    std::chrono::milliseconds read_timeout = SERIAL_DIRECT_READ_TIMEOUT;
    std::chrono::milliseconds write_timeout = SERIAL_DIRECT_WRITE_TIMEOUT;

private:
    SerialSettings settings_;
    QSerialPort port_device_;
    std::shared_ptr<spdlog::logger> log_;
};
