/*
 * Keeps the peer in a slot shared with each adapter it opens, so a reopen goes on answering the
 * same peer until the settings change.
 */
#include "HC_Core/connections/udp_server_connection.h"

UDPServerConnection::UDPServerConnection(SocketSettings settings, QObject *parent)
    : SocketConnection("HC_Core.connections.udp_server_connection", "UDP", std::move(settings), true, parent)
{
}

void UDPServerConnection::reconfigure(const SocketSettings &settings)
{
    if (settings == settings_)
        return;
    // Emptied in place, not replaced, so that an adapter still holding the slot forgets the peer
    // too.
    peer_->reset();
    SocketConnection::reconfigure(settings);
}

quint16 UDPServerConnection::bound_port() const { return connected() ? bound_port_ : 0; }

QCoro::Task<OpenResult> UDPServerConnection::open_port()
{
    OpenResult result = create_udp_server_connection(settings_, peer_);
    if (result)
        bound_port_ = static_cast<UDPServerProtocol *>(result.adapter.get())->local_port();
    co_return result;
}
