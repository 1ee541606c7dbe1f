#pragma once
// A TCP stream to a device address.
#include "HC_Core/connections/socket_connection.h"
#include "HC_Core/connections/tcp_protocol.h"

class TCPConnection : public SocketConnection {
    Q_OBJECT
public:
    explicit TCPConnection(SocketSettings settings, QObject *parent = nullptr);

    // Shortened by tests.
    std::chrono::milliseconds connect_timeout = TCP_CONNECT_TIMEOUT;

protected:
    QCoro::Task<OpenResult> open_port() override;
};
