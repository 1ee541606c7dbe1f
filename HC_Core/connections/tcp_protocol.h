#pragma once
// The adapter on a connected QTcpSocket.
#include "HC_Core/connections/socket_connection.h"
#include "HC_Core/connections/stream_socket_adapter.h"

#include <QTcpSocket>

// Longest wait for a TCP peer to accept; the reconnect loop tries again after it.
inline constexpr std::chrono::milliseconds TCP_CONNECT_TIMEOUT{3000};

class TCPProtocol : public StreamSocketAdapter<QTcpSocket> {
    Q_OBJECT
public:
    explicit TCPProtocol(std::unique_ptr<QTcpSocket> socket);
};

QCoro::Task<OpenResult> create_tcp_connection(SocketSettings settings,
                                              std::chrono::milliseconds timeout = TCP_CONNECT_TIMEOUT);
