#pragma once
// Line settings of a serial port, in the forms the station's settings and instructions use.
#include <QSerialPort>
#include <QString>
#include <QVariantList>

#include <optional>

struct SerialSettings {
    QString port;
    int baudrate = 115200;
    QSerialPort::DataBits bytesize = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopbits = QSerialPort::OneStop;

    bool operator==(const SerialSettings &) const = default;

    // [port, baud rate, byte size, parity, stop bits]; everything after the port is optional.
    // Parity is "N", "E", "O", "M" or "S" (or the word); stop bits 1, 1.5 or 2. Nothing when a
    // value is unusable.
    static std::optional<SerialSettings> from_params(const QVariantList &params);
};

std::optional<QSerialPort::Parity> parity_from_text(const QString &text);
std::optional<QSerialPort::DataBits> bytesize_from_int(int bits);
std::optional<QSerialPort::StopBits> stopbits_from_number(double bits);
