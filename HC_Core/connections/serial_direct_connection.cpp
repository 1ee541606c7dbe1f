/*
 * Runs a serial port with blocking calls, using the waitFor functions of QSerialPort where an
 * event loop would otherwise move the bytes. open() applies settings_ to the device and the read
 * and send calls need it open. connect() and disconnect() wrap opening and closing with a report
 * through tell_connected(); open() and reconfigure() make no such report.
 */
#include "HC_Core/connections/serial_direct_connection.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

SerialDirectConnection::SerialDirectConnection(SerialSettings settings, QObject *parent)
    : ConnectionBase(parent), settings_(std::move(settings)), log_(getLogger("HC_Core.connections.serial_direct_connection"))
{
    port_ = settings_.port;
}

SerialDirectConnection::~SerialDirectConnection() { port_device_.close(); }

bool SerialDirectConnection::open()
{
    if (port_device_.isOpen())
        return true;
    port_device_.setPortName(settings_.port);
    if (!port_device_.open(QIODevice::ReadWrite)) {
        log_->warn("Could not open serial port {}: {}", settings_.port, port_device_.errorString());
        return false;
    }
    // The chain stops at the first setting refused. The port is then closed again, so that an open
    // port is one that took all its line settings.
    if (!port_device_.setBaudRate(settings_.baudrate) || !port_device_.setDataBits(settings_.bytesize)
        || !port_device_.setParity(settings_.parity) || !port_device_.setStopBits(settings_.stopbits)
        || !port_device_.setFlowControl(QSerialPort::NoFlowControl)) {
        log_->warn("Could not apply line settings to {}: {}", settings_.port, port_device_.errorString());
        port_device_.close();
        return false;
    }
    return true;
}

bool SerialDirectConnection::connected() const { return port_device_.isOpen(); }

std::optional<QByteArray> SerialDirectConnection::read_bytes(qint64 count)
{
    if (!port_device_.isOpen())
        return std::nullopt;
    // QSerialPort keeps its last error until it is cleared, and an old one would be taken for a
    // failure of this call.
    port_device_.clearError();
    // Waits only when nothing is buffered, so waiting bytes are returned without delay.
    if (port_device_.bytesAvailable() == 0)
        port_device_.waitForReadyRead(int(read_timeout.count()));
    const QSerialPort::SerialPortError error = port_device_.error();
    // A time-out is just a quiet line: it falls through to read(), which gives an empty array,
    // while a real error gives nothing. Permission errors are left out of the log.
    if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
        if (error != QSerialPort::PermissionError)
            log_->warn("Error reading from serial {}", port_device_.errorString());
        port_device_.clearError();
        return std::nullopt;
    }
    return port_device_.read(count);
}

std::optional<int> SerialDirectConnection::send_bytes(const QByteArray &bytes)
{
    if (!port_device_.isOpen())
        return SEND_FAILED;
    port_device_.clearError();
    const qint64 n = port_device_.write(bytes);
    bool ok = n == bytes.size();
    // write() only fills the buffer; without an event loop the bytes leave during these waits. The
    // limit applies to each wait, and the loop goes on while bytes keep leaving.
    while (ok && port_device_.bytesToWrite() > 0)
        ok = port_device_.waitForBytesWritten(int(write_timeout.count()));
    if (!ok) {
        if (port_device_.error() != QSerialPort::PermissionError)
            log_->warn("Error writing to serial {}", port_device_.errorString());
        port_device_.clearError();
        return SEND_FAILED;
    }
    return int(n);
}

void SerialDirectConnection::disconnect()
{
    // Noted before closing, so that disconnecting a closed port reports no state change.
    const bool was_open = port_device_.isOpen();
    port_device_.close();
    if (was_open)
        tell_connected(false);
}

QCoro::Task<std::optional<int>> SerialDirectConnection::connect()
{
    if (connected())
        co_return ConnectResult::ALREADY_CONNECTED;
    if (!open())
        co_return ConnectResult::OPEN_FAILED;
    tell_connected(true);
    co_return ConnectResult::CONNECTED;
}

bool SerialDirectConnection::reconfigure(const QVariantList &params)
{
    const auto settings = SerialSettings::from_params(params);
    if (!settings) {
        log_->error("reconfigure(): unusable serial settings");
        return false;
    }
    if (*settings == settings_)
        return true;
    settings_ = *settings;
    port_ = settings_.port;
    // Closed first because open() returns at once on an open port, which would keep the old line
    // settings.
    if (port_device_.isOpen()) {
        port_device_.close();
        open();
    }
    return true;
}
