/*
 * Makes one attempt at a TCP connection and wraps the connected socket in an adapter. The attempt
 * ends on the first of connected, error or time-out, and the result carries either the adapter or
 * an error text.
 */
#include "HC_Core/connections/tcp_protocol.h"

TCPProtocol::TCPProtocol(std::unique_ptr<QTcpSocket> socket)
    : StreamSocketAdapter(std::move(socket), QStringLiteral("the peer closed the connection"))
{
}

QCoro::Task<OpenResult> create_tcp_connection(SocketSettings settings, std::chrono::milliseconds timeout)
{
    OpenResult result;
    auto socket = std::make_unique<QTcpSocket>();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Wait for whichever comes first: connected, an error, or the time-out.
    hc::AsyncEvent settled;
    const auto on_connected = QObject::connect(socket.get(), &QTcpSocket::connected, [settled]() mutable { settled.set(); });
    const auto on_error = QObject::connect(socket.get(), &QAbstractSocket::errorOccurred,
                                           [settled](QAbstractSocket::SocketError) mutable { settled.set(); });
    socket->connectToHost(settings.ip_address, settings.port);
    // connectToHost() may have settled already, and then there is nothing to wait for.
    // UnknownSocketError is what a fresh socket reports, so here it means no error so far.
    if (socket->state() != QAbstractSocket::ConnectedState && socket->error() == QAbstractSocket::UnknownSocketError)
        co_await settled.wait(timeout);
    QObject::disconnect(on_connected);
    QObject::disconnect(on_error);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // Still no error after the wait means that neither signal came in time.
        result.error = socket->error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("no answer within the time-out")
                                                                              : socket->errorString();
        socket->abort();
        co_return result;
    }
    result.adapter = std::make_unique<TCPProtocol>(std::move(socket));
    co_return result;
}
