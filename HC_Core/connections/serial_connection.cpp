/*
 * Supplies the serial part of an event-loop connection: opening the port from settings_, sending,
 * and reacting to new settings. Both forms of reconfigure() meet in the typed one, which keeps
 * port_ in step with settings_ and calls settings_changed() only on a real difference.
 */
#include "HC_Core/connections/serial_connection.h"

#include "HC_Core/connections/serial_protocol.h"

SerialConnection::SerialConnection(SerialSettings settings, QObject *parent)
    : EventLoopConnection("HC_Core.connections.serial_connection", parent), settings_(std::move(settings))
{
    port_ = settings_.port;
}

bool SerialConnection::reconfigure(const QVariantList &params)
{
    const auto settings = SerialSettings::from_params(params);
    if (!settings) {
        log_->error("reconfigure(): unusable serial settings");
        return false;
    }
    reconfigure(*settings);
    return true;
}

void SerialConnection::reconfigure(const SerialSettings &settings)
{
    if (settings == settings_)
        return;
    settings_ = settings;
    port_ = settings_.port;
    settings_changed();
}

QCoro::Task<OpenResult> SerialConnection::open_port() { co_return create_serial_connection(settings_); }

void SerialConnection::log_reopen_failure(const OpenResult &result)
{
    // A pulled adapter fails every second until it is back: keep that out of the operator's log.
    log_->debug("reconnect(): could not open {}: {}", port_, result.error);
}

std::optional<int> SerialConnection::send_bytes(const QByteArray &bytes)
{
    // The cast needs open_port() to supply nothing but SerialProtocol adapters.
    auto *serial = static_cast<SerialProtocol *>(adapter());
    if (!serial || !serial->connected())
        return SEND_FAILED;
    if (serial->write(bytes) >= 0)
        return std::nullopt;
    // A permission error fails this send but leaves the connection up; other write errors go to
    // handle_lost().
    if (serial->permission_denied())
        return SEND_FAILED;
    log_->warn("Error writing to serial {}", serial->error_string());
    handle_lost(serial->error_string());
    return SEND_FAILED;
}
