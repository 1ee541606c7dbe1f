#include "HC_Core/connections/pipe_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QTimer>

#include <algorithm>

PipeProtocol::PipeProtocol(std::unique_ptr<QLocalSocket> socket) : socket_(std::move(socket))
{
    // What the other process sends and this one has not taken yet stays bounded: beyond this, it
    // waits in the other process, which decides what to drop (see ConnectionForwarder).
    socket_->setReadBufferSize(READ_BUFFER_BYTES);
    // Every read is triggered by the socket itself: an idle pipe costs nothing.
    QObject::connect(socket_.get(), &QLocalSocket::readyRead, this, &PipeProtocol::read_pending);
    QObject::connect(socket_.get(), &QLocalSocket::disconnected, this, [this] {
        getLogger("HC_Core.connections.pipe_protocol")->warn("Pipe Broken: the other end closed");
        report_lost(QStringLiteral("the other end closed"));
    });
    QObject::connect(socket_.get(), &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (socket_->state() == QLocalSocket::ConnectedState)
            return;
        getLogger("HC_Core.connections.pipe_protocol")->warn("Pipe Broken: {}", socket_->errorString());
        report_lost(socket_->errorString());
    });
    // Bytes that followed the token arrived before anyone listened.
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &PipeProtocol::read_pending);
}

PipeProtocol::~PipeProtocol() { close(); }

void PipeProtocol::read_pending()
{
    if (!socket_)
        return;
    // Exactly what is buffered: readAll() on a socket first grows its result by 16 KiB, and
    // allocating and freeing that for every chunk of every pipe churns the heap.
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0)
        return;
    const QByteArray bytes = socket_->read(std::min(available, MAX_READ_PER_PASS));
    if (!bytes.isEmpty())
        bytes_callbacks.dispatch(bytes);
    if (socket_ && socket_->bytesAvailable() > 0)
        read_again_later([this] { read_pending(); });
}

qint64 PipeProtocol::bytes_to_write() const { return socket_ ? socket_->bytesToWrite() : 0; }

bool PipeProtocol::connected() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

qint64 PipeProtocol::write(const QByteArray &bytes)
{
    const qint64 n = socket_->write(bytes);
    if (n < 0)
        error_ = socket_->errorString();
    return n;
}

void PipeProtocol::close()
{
    forget_callbacks();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}
