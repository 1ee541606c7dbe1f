/*
 * Opens a UDP link to one device; create_udp_connection() only binds a socket, so open_port()
 * finishes without waiting for anything.
 */
#include "HC_Core/connections/udp_connection.h"

#include "HC_Core/connections/udp_protocol.h"

UDPConnection::UDPConnection(SocketSettings settings, QObject *parent)
    : SocketConnection("HC_Core.connections.udp_connection", "UDP", std::move(settings), false, parent)
{
}

QCoro::Task<OpenResult> UDPConnection::open_port()
{
    OpenResult result = create_udp_connection(settings_);
    co_return result;
}
