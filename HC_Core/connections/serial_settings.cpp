/*
 * Turns a settings list into typed serial port settings, passing byte size, parity and stop bits
 * through the converter for each. Values missing from the end keep the defaults of SerialSettings,
 * but one unusable value rejects the whole list, so a caller gets complete settings or nothing.
 */
#include "HC_Core/connections/serial_settings.h"

std::optional<QSerialPort::Parity> parity_from_text(const QString &text)
{
    // Case and outer spaces don't matter: " even " and "e" both give even parity.
    const QString t = text.trimmed().toUpper();
    if (t == "N" || t == "NONE")
        return QSerialPort::NoParity;
    if (t == "E" || t == "EVEN")
        return QSerialPort::EvenParity;
    if (t == "O" || t == "ODD")
        return QSerialPort::OddParity;
    if (t == "M" || t == "MARK")
        return QSerialPort::MarkParity;
    if (t == "S" || t == "SPACE")
        return QSerialPort::SpaceParity;
    return std::nullopt;
}

std::optional<QSerialPort::DataBits> bytesize_from_int(int bits)
{
    switch (bits) {
    case 5: return QSerialPort::Data5;
    case 6: return QSerialPort::Data6;
    case 7: return QSerialPort::Data7;
    case 8: return QSerialPort::Data8;
    default: return std::nullopt;
    }
}

std::optional<QSerialPort::StopBits> stopbits_from_number(double bits)
{
    // 1, 1.5 and 2 have exact binary forms, so comparing doubles with == is reliable here.
    if (bits == 1.0)
        return QSerialPort::OneStop;
    if (bits == 1.5)
        return QSerialPort::OneAndHalfStop;
    if (bits == 2.0)
        return QSerialPort::TwoStop;
    return std::nullopt;
}

std::optional<SerialSettings> SerialSettings::from_params(const QVariantList &params)
{
    if (params.isEmpty() || !params[0].canConvert<QString>() || params[0].toString().isEmpty())
        return std::nullopt;
    SerialSettings s;
    s.port = params[0].toString();
    bool ok = true;
    if (params.size() > 1) {
        // Text such as "abc" gives 0 with ok false. Each later conversion sets ok afresh, so it
        // must be tested before the next one.
        s.baudrate = params[1].toInt(&ok);
        if (!ok || s.baudrate <= 0)
            return std::nullopt;
    }
    if (params.size() > 2) {
        const auto bits = bytesize_from_int(params[2].toInt(&ok));
        if (!ok || !bits)
            return std::nullopt;
        s.bytesize = *bits;
    }
    if (params.size() > 3) {
        const auto parity = parity_from_text(params[3].toString());
        if (!parity)
            return std::nullopt;
        s.parity = *parity;
    }
    if (params.size() > 4) {
        const auto stop = stopbits_from_number(params[4].toDouble(&ok));
        if (!ok || !stop)
            return std::nullopt;
        s.stopbits = *stop;
    }
    return s;
}
