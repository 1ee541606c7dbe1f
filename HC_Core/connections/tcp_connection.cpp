/*
 * Opens a TCP link by awaiting create_tcp_connection() with the current settings and time-out;
 * SocketConnection supplies the rest.
 */
#include "HC_Core/connections/tcp_connection.h"

TCPConnection::TCPConnection(SocketSettings settings, QObject *parent)
    : SocketConnection("HC_Core.connections.tcp_connection", "TCP", std::move(settings), false, parent)
{
}

QCoro::Task<OpenResult> TCPConnection::open_port()
{
    OpenResult result = co_await create_tcp_connection(settings_, connect_timeout);
    co_return result;
}
