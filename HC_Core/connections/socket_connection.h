#pragma once
// What the three socket transports (TCP, UDP, UDP server) share: an address and port that
// change only through reconfigure(), and writes whose failures are logged and dropped.
#include "HC_Core/connections/event_loop_connection.h"

#include <QHostAddress>

struct SocketSettings {
    QString ip_address;
    quint16 port = 0;
    bool operator==(const SocketSettings &) const = default;

    // [ip address, port]. Nothing when the port is not a number in range (0 only when
    // allow_any_port) or the address is empty.
    static std::optional<SocketSettings> from_params(const QVariantList &params, bool allow_any_port = false);
};

// The address of a host text: a literal IPv4/IPv6 address or "localhost". Device links name
// their peers by address, and a blocking name lookup has no place on the event loop.
std::optional<QHostAddress> host_address(const QString &text);

class SocketConnection : public EventLoopConnection {
    Q_OBJECT
public:
    QString ip_address() const { return settings_.ip_address; }
    quint16 port() const { return settings_.port; }
    const SocketSettings &settings() const { return settings_; }

    bool reconfigure(const QVariantList &params) override;
    // Equal settings change nothing; changed ones reopen an open socket.
    virtual void reconfigure(const SocketSettings &settings);

    // Writes when connected; a failure is logged (the line begins with the transport's kind)
    // and dropped. Always gives no value.
    std::optional<int> send_bytes(const QByteArray &bytes) override;

protected:
    SocketConnection(const char *logger_name, const char *kind, SocketSettings settings, bool allow_any_port,
                     QObject *parent);

    SocketSettings settings_;

private:
    const char *kind_;
    bool allow_any_port_;
};
