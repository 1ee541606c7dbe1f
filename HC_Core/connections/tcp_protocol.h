#pragma once
// The adapter on a connected QTcpSocket.
#include "HC_Core/connections/protocol_adapter.h"
#include "HC_Core/connections/socket_connection.h"

#include <QTcpSocket>

// Longest wait for a TCP peer to accept; the reconnect loop tries again after it.
inline constexpr std::chrono::milliseconds TCP_CONNECT_TIMEOUT{3000};

class TCPProtocol : public ProtocolAdapter {
    Q_OBJECT
public:
    explicit TCPProtocol(std::unique_ptr<QTcpSocket> socket);
    ~TCPProtocol() override;

    bool connected() const override;
    qint64 write(const QByteArray &bytes) override;
    qint64 bytes_to_write() const override;
    void close() override;

private:
    void read_pending();
    std::unique_ptr<QTcpSocket> socket_;
};

QCoro::Task<OpenResult> create_tcp_connection(SocketSettings settings,
                                              std::chrono::milliseconds timeout = TCP_CONNECT_TIMEOUT);
