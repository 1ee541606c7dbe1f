#pragma once
// The adapter on an open QSerialPort.
#include "HC_Core/connections/protocol_adapter.h"
#include "HC_Core/connections/serial_settings.h"

#include <QSerialPort>

class SerialProtocol : public ProtocolAdapter {
    Q_OBJECT
public:
    explicit SerialProtocol(std::unique_ptr<QSerialPort> port);
    ~SerialProtocol() override;

    bool connected() const override;
    // Writes straight to the port and flushes. A permission error leaves error_string() with
    // permission_denied() true.
    qint64 write(const QByteArray &bytes) override;
    qint64 bytes_to_write() const override;
    void close() override;
    bool permission_denied() const { return permission_denied_; }

private:
    void on_ready_read();
    void on_error(QSerialPort::SerialPortError error);

    std::unique_ptr<QSerialPort> port_;
    bool permission_denied_ = false;
};

// Opens the port with the five settings.
OpenResult create_serial_connection(const SerialSettings &settings);
