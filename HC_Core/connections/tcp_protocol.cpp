#include "HC_Core/connections/tcp_protocol.h"

#include <QTimer>

#include <algorithm>

TCPProtocol::TCPProtocol(std::unique_ptr<QTcpSocket> socket) : socket_(std::move(socket))
{
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, this, &TCPProtocol::read_pending);
    // Bytes that came with the connection itself announced themselves before anyone listened.
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &TCPProtocol::read_pending);
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, this,
                     [this] { report_lost(QStringLiteral("the peer closed the connection")); });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            report_lost(socket_->errorString());
    });
}

TCPProtocol::~TCPProtocol() { close(); }

void TCPProtocol::read_pending()
{
    const QByteArray bytes = socket_->read(std::min(socket_->bytesAvailable(), MAX_READ_PER_PASS));
    if (!bytes.isEmpty())
        bytes_callbacks.dispatch(bytes);
    if (socket_->bytesAvailable() > 0)
        read_again_later([this] { read_pending(); });
}

qint64 TCPProtocol::bytes_to_write() const { return socket_ ? socket_->bytesToWrite() : 0; }

bool TCPProtocol::connected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

qint64 TCPProtocol::write(const QByteArray &bytes)
{
    const qint64 n = socket_->write(bytes);
    if (n < 0)
        error_ = socket_->errorString();
    return n;
}

void TCPProtocol::close()
{
    forget_callbacks();
    if (socket_) {
        // Quietly: this is our own close, not a lost connection.
        socket_->disconnect(this);
        socket_->abort();
    }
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
    if (socket->state() != QAbstractSocket::ConnectedState && socket->error() == QAbstractSocket::UnknownSocketError)
        co_await settled.wait(timeout);
    QObject::disconnect(on_connected);
    QObject::disconnect(on_error);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        result.error = socket->error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("no answer within the time-out")
                                                                              : socket->errorString();
        socket->abort();
        co_return result;
    }
    result.adapter = std::make_unique<TCPProtocol>(std::move(socket));
    co_return result;
}
