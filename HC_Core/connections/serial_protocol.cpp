#include "HC_Core/connections/serial_protocol.h"

#include <algorithm>

SerialProtocol::SerialProtocol(std::unique_ptr<QSerialPort> port) : port_(std::move(port))
{
    QObject::connect(port_.get(), &QSerialPort::readyRead, this, &SerialProtocol::on_ready_read);
    QObject::connect(port_.get(), &QSerialPort::errorOccurred, this, &SerialProtocol::on_error);
}

SerialProtocol::~SerialProtocol() { close(); }

bool SerialProtocol::connected() const { return port_ && port_->isOpen(); }

void SerialProtocol::on_ready_read()
{
    if (!port_)
        return;
    const QByteArray bytes = port_->read(std::min(port_->bytesAvailable(), MAX_READ_PER_PASS));
    if (!bytes.isEmpty())
        bytes_callbacks.dispatch(bytes);
    if (port_ && port_->bytesAvailable() > 0)
        read_again_later([this] { on_ready_read(); });
}

qint64 SerialProtocol::bytes_to_write() const { return port_ ? port_->bytesToWrite() : 0; }

void SerialProtocol::on_error(QSerialPort::SerialPortError error)
{
    // A vanished device shows as a resource error, or as a read that finds the line hung up
    // (Qt would otherwise retry that read for ever). Other errors belong to the call that made them.
    if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port_ && port_->isOpen())
        report_lost(error == QSerialPort::ReadError ? QStringLiteral("the line hung up") : port_->errorString());
}

qint64 SerialProtocol::write(const QByteArray &bytes)
{
    permission_denied_ = false;
    if (!connected()) {
        error_ = QStringLiteral("port is closed");
        return -1;
    }
    const qint64 n = port_->write(bytes);
    if (n < 0 || port_->error() == QSerialPort::PermissionError || port_->error() == QSerialPort::WriteError
        || port_->error() == QSerialPort::ResourceError) {
        permission_denied_ = port_->error() == QSerialPort::PermissionError;
        error_ = port_->errorString();
        port_->clearError();
        return -1;
    }
    port_->flush();
    return n;
}

void SerialProtocol::close()
{
    forget_callbacks();
    if (port_ && port_->isOpen())
        port_->close();
}

OpenResult create_serial_connection(const SerialSettings &settings)
{
    OpenResult result;
    auto port = std::make_unique<QSerialPort>();
    // A path is opened as it is (it may be a link to the device); a bare name ("COM7",
    // "ttyUSB0") is looked up by Qt.
    port->setPortName(settings.port);
    if (!port->open(QIODevice::ReadWrite)) {
        result.error = port->errorString();
        result.not_found = port->error() == QSerialPort::DeviceNotFoundError;
        return result;
    }
    if (!port->setBaudRate(settings.baudrate) || !port->setDataBits(settings.bytesize)
        || !port->setParity(settings.parity) || !port->setStopBits(settings.stopbits)
        || !port->setFlowControl(QSerialPort::NoFlowControl)) {
        result.error = QStringLiteral("could not apply line settings: ") + port->errorString();
        port->close();
        return result;
    }
    result.adapter = std::make_unique<SerialProtocol>(std::move(port));
    return result;
}
