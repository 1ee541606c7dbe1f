#pragma once
// The adapter on a connected Qt stream socket (QTcpSocket, QLocalSocket): both carry bytes in
// order, announce them with readyRead and go away through disconnected or errorOccurred, so one
// body serves both; what differs (the text of a closed peer, whether a loss is logged) is the
// subclass's.
#include "HC_Core/connections/protocol_adapter.h"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

template <class Socket>
class StreamSocketAdapter : public ProtocolAdapter {
    using SocketError = decltype(std::declval<const Socket &>().error());

public:
    ~StreamSocketAdapter() override { close(); }

    bool connected() const override { return socket_ && socket_->state() == Socket::ConnectedState; }

    qint64 write(const QByteArray &bytes) override
    {
        const qint64 n = socket_->write(bytes);
        if (n < 0)
            error_ = socket_->errorString();
        return n;
    }

    qint64 bytes_to_write() const override { return socket_ ? socket_->bytesToWrite() : 0; }

    void close() override
    {
        forget_callbacks();
        if (socket_) {
            // Quietly: this is our own close, not a lost connection.
            socket_->disconnect(this);
            socket_->abort();
        }
    }

protected:
    // peer_closed: why the loss is reported when the other end closes in order.
    StreamSocketAdapter(std::unique_ptr<Socket> socket, QString peer_closed)
        : socket_(std::move(socket)), peer_closed_(std::move(peer_closed))
    {
        // Every read is triggered by the socket itself: an idle socket costs nothing.
        QObject::connect(socket_.get(), &Socket::readyRead, this, [this] { read_pending(); });
        QObject::connect(socket_.get(), &Socket::disconnected, this, [this] { lose(peer_closed_); });
        QObject::connect(socket_.get(), &Socket::errorOccurred, this, [this](SocketError) {
            // An error that left the socket connected (a refused write, say) is no loss.
            if (socket_->state() != Socket::ConnectedState)
                lose(socket_->errorString());
        });
        // Bytes that came with the connection itself announced themselves before anyone listened.
        if (socket_->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] { read_pending(); });
    }

    // Runs on a loss, before the lost callbacks: a subclass whose transport does not report its
    // losses itself logs them here.
    virtual void on_lost(const QString &why) { (void)why; }

    Socket &socket() { return *socket_; }

private:
    void lose(const QString &why)
    {
        on_lost(why);
        report_lost(why);
    }

    void read_pending()
    {
        if (!socket_)
            return;
        // Exactly what is buffered: readAll() on a socket first grows its result by 16 KiB, and
        // allocating and freeing that for every chunk of every socket churns the heap.
        const qint64 available = socket_->bytesAvailable();
        if (available <= 0)
            return;
        const QByteArray bytes = socket_->read(std::min(available, MAX_READ_PER_PASS));
        if (!bytes.isEmpty())
            bytes_callbacks.dispatch(bytes);
        if (socket_ && socket_->bytesAvailable() > 0)
            read_again_later([this] { read_pending(); });
    }

    std::unique_ptr<Socket> socket_;
    const QString peer_closed_;
};
