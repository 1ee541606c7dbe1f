#pragma once
// UDP on a bound local address. It answers the first peer it hears from and ignores every
// other sender until it is reconfigured.
#include "HC_Core/connections/socket_connection.h"
#include "HC_Core/connections/udp_protocol.h"

class UDPServerConnection : public SocketConnection {
    Q_OBJECT
public:
    // Port 0 binds any free port (see bound_port()).
    explicit UDPServerConnection(SocketSettings settings, QObject *parent = nullptr);

    using SocketConnection::reconfigure;
    // New settings also forget the peer.
    void reconfigure(const SocketSettings &settings) override;

    std::optional<UdpPeer> peer() const { return *peer_; }
    // The local port the socket is bound to, 0 while closed.
    quint16 bound_port() const;

protected:
    QCoro::Task<OpenResult> open_port() override;

private:
    std::shared_ptr<std::optional<UdpPeer>> peer_ = std::make_shared<std::optional<UdpPeer>>();
    quint16 bound_port_ = 0;
};
