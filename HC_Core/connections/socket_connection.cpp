/*
 * Reads and checks a socket's address and port, keeps them with a printable label, and writes
 * bytes through whatever adapter the transport supplies. Opening and reopening are left to the
 * transport, which is told of new settings through settings_changed().
 */
#include "HC_Core/connections/socket_connection.h"

std::optional<SocketSettings> SocketSettings::from_params(const QVariantList &params, bool allow_any_port)
{
    // Entries after the second are ignored.
    if (params.size() < 2)
        return std::nullopt;
    SocketSettings s;
    // Trimmed before the check for emptiness, so an address of blanks is refused.
    s.ip_address = params[0].toString().trimmed();
    bool ok = false;
    const int port = params[1].toInt(&ok);
    if (s.ip_address.isEmpty() || !ok || port < (allow_any_port ? 0 : 1) || port > 65535)
        return std::nullopt;
    // The range check above keeps this narrowing from wrapping: 65536 would otherwise become 0.
    s.port = quint16(port);
    return s;
}

std::optional<QHostAddress> host_address(const QString &text)
{
    // Handled first because setAddress() parses only literal addresses and would reject the name.
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

SocketConnection::SocketConnection(const char *logger_name, const char *kind, SocketSettings settings,
                                   bool allow_any_port, QObject *parent)
    : EventLoopConnection(logger_name, parent), settings_(std::move(settings)), kind_(kind),
      allow_any_port_(allow_any_port)
{
    // Built from the member, as the settings parameter has already been moved from.
    port_ = settings_.ip_address + ':' + QString::number(settings_.port);
}

bool SocketConnection::reconfigure(const QVariantList &params)
{
    // Parsed in full before anything is stored, so a refused list leaves the current settings in
    // force.
    const auto settings = SocketSettings::from_params(params, allow_any_port_);
    if (!settings) {
        log_->error("reconfigure(): unusable address or port");
        return false;
    }
    reconfigure(*settings);
    return true;
}

void SocketConnection::reconfigure(const SocketSettings &settings)
{
    if (settings == settings_)
        return;
    // Settings and label are replaced before settings_changed() runs, so whatever it does sees the
    // new values.
    settings_ = settings;
    port_ = settings_.ip_address + ':' + QString::number(settings_.port);
    settings_changed();
}

std::optional<int> SocketConnection::send_bytes(const QByteArray &bytes)
{
    // With no adapter or no connection the bytes are dropped without a log line; only a failed
    // write is logged.
    ProtocolAdapter *socket = adapter();
    if (!socket || !socket->connected())
        return std::nullopt;
    if (socket->write(bytes) < 0)
        log_->warn("{} Connection {}:{} Unable to send: {}", kind_, settings_.ip_address, settings_.port,
                   socket->error_string());
    return std::nullopt;
}
