#pragma once
// UDP to a device address. Only datagrams from that address and port are taken as the
// device's: no other host can inject replies.
#include "HC_Core/connections/socket_connection.h"

class UDPConnection : public SocketConnection {
    Q_OBJECT
public:
    explicit UDPConnection(SocketSettings settings, QObject *parent = nullptr);

protected:
    QCoro::Task<OpenResult> open_port() override;
};
