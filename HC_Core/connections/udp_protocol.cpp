/*
 * Moves datagrams between a QUdpSocket and the callbacks of a link. readyRead starts
 * read_pending(), which reads one datagram through Qt and the rest in batches on Linux, up to a
 * byte budget per pass; take() asks the subclass's accept() about the sender and then dispatches
 * the bytes. UDPProtocol has a fixed peer, while UDPServerProtocol adopts the first sender.
 * Callbacks run in the middle of reading and may close the link, so the loops check the socket
 * again as they go.
 */
#include "HC_Core/connections/udp_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QNetworkDatagram>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {
const auto &log()
{
    static const auto logger = getLogger("HC_Core.connections.udp_protocol");
    return logger;
}
} // namespace

bool UdpPeer::matches(const QHostAddress &a, quint16 p) const
{
    return p == port && address.isEqual(a, QHostAddress::ConvertV4MappedToIPv4);
}

UdpAdapterBase::UdpAdapterBase(std::unique_ptr<QUdpSocket> socket) : socket_(std::move(socket))
{
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, this, &UdpAdapterBase::read_pending);
}

UdpAdapterBase::~UdpAdapterBase() { close(); }

bool UdpAdapterBase::connected() const { return socket_ && socket_->state() == QAbstractSocket::BoundState; }

void UdpAdapterBase::read_pending()
{
    qint64 budget = MAX_READ_PER_PASS;
    while (socket_ && budget > 0 && socket_->hasPendingDatagrams()) {
        // One datagram through the socket object, which re-arms its read notification ...
        const QNetworkDatagram datagram = socket_->receiveDatagram();
        // Leaves the loop rather than the method, so that datagrams still queued get another pass.
        if (!datagram.isValid())
            break;
        // The extra 1 makes empty datagrams use up budget too, or a stream of them could hold the
        // loop for good. A datagram of 1400 bytes costs 1401.
        budget -= datagram.data().size() + 1;
        take(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
        // ... and whatever else is queued in batches: a device streaming at 100,000 datagrams
        // a second is more than one system call per datagram can keep up with.
        if (drain_in_batches(budget))
            return;
    }
    // A peer that sends faster than one pass takes: the rest waits for the next pass.
    if (socket_ && socket_->hasPendingDatagrams())
        read_again_later([this] { read_pending(); });
}

void UdpAdapterBase::take(const QByteArray &bytes, const QHostAddress &sender, quint16 sender_port)
{
    if (!accept(sender, sender_port)) {
        // Warns for the 1st, 1001st, 2001st and so on, so a chatty stranger cannot flood the log.
        if (ignored_++ % 1000 == 0)
            log()->warn("Ignoring datagrams from {}:{}, which is not the peer of this link", sender.toString(),
                        sender_port);
        return;
    }
    bytes_callbacks.dispatch(bytes);
}

// The budget is the caller's own, so what is read here counts towards the same pass. On true,
// read_pending() returns without planning another pass.
bool UdpAdapterBase::drain_in_batches(qint64 &budget)
{
#ifdef Q_OS_LINUX
    constexpr int BATCH = 64;
    constexpr int MAX_DATAGRAM = 2048; // device frames are at most 64 bytes; room for several
    // Allocated on first use and kept for later passes: 64 slots of 2048 bytes, 131,072 bytes in
    // all.
    if (!batch_buffer_)
        batch_buffer_ = std::make_unique<char[]>(size_t(BATCH) * MAX_DATAGRAM);
    mmsghdr messages[BATCH];
    iovec parts[BATCH];
    sockaddr_storage senders[BATCH];
    while (budget > 0) {
        if (!socket_)
            return true;
        // Fetched anew for each batch, because a callback during the last one may have closed the
        // socket; the descriptor is then -1.
        const int fd = int(socket_->socketDescriptor());
        if (fd < 0)
            return true;
        for (int i = 0; i < BATCH; ++i) {
            parts[i] = {batch_buffer_.get() + size_t(i) * MAX_DATAGRAM, MAX_DATAGRAM};
            // The headers are filled in again for every batch, since the kernel overwrites the
            // name length and the flags.
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        const int n = ::recvmmsg(fd, messages, BATCH, MSG_DONTWAIT, nullptr);
        // An empty queue gives true. Another error gives false, and read_pending() carries on
        // through the socket object.
        if (n <= 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || n == 0;
        for (int i = 0; i < n && socket_; ++i) {
            // The part that fitted is still delivered: of 3000 bytes, the first 2048 go on and the
            // others are lost.
            if (messages[i].msg_hdr.msg_flags & MSG_TRUNC)
                log()->warn("A datagram of more than {} bytes was cut short", MAX_DATAGRAM);
            QHostAddress sender(reinterpret_cast<const sockaddr *>(&senders[i]));
            // QHostAddress keeps only the address, so the port is read from the structure of the
            // sender's family and turned from network to host byte order.
            const quint16 port = senders[i].ss_family == AF_INET6
                                     ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&senders[i])->sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in *>(&senders[i])->sin_port);
            budget -= qint64(messages[i].msg_len) + 1;
            // This QByteArray copies the bytes, so a receiver may keep them although the next
            // batch reuses the slot.
            take(QByteArray(static_cast<const char *>(parts[i].iov_base), qsizetype(messages[i].msg_len)), sender,
                 port);
        }
        // A batch that was not filled means the queue had run empty.
        if (n < BATCH)
            return true;
    }
    return false;
#else
    (void)budget;
    return false;
#endif
}

qint64 UdpAdapterBase::send_to(const QByteArray &bytes, const UdpPeer &peer)
{
    const qint64 n = socket_->writeDatagram(bytes, peer.address, peer.port);
    if (n < 0)
        error_ = socket_->errorString();
    return n;
}

void UdpAdapterBase::close()
{
    forget_callbacks();
    if (socket_) {
        // Detached before closing, so that our own close triggers no more reads. The socket object
        // is kept, since close() may be called from a callback while read_pending() is still using
        // it.
        socket_->disconnect(this);
        socket_->close();
    }
}

UDPProtocol::UDPProtocol(std::unique_ptr<QUdpSocket> socket, UdpPeer peer)
    : UdpAdapterBase(std::move(socket)), peer_(std::move(peer))
{
}

qint64 UDPProtocol::write(const QByteArray &bytes) { return send_to(bytes, peer_); }

bool UDPProtocol::accept(const QHostAddress &sender, quint16 sender_port) { return peer_.matches(sender, sender_port); }

UDPServerProtocol::UDPServerProtocol(std::unique_ptr<QUdpSocket> socket, std::shared_ptr<std::optional<UdpPeer>> peer)
    : UdpAdapterBase(std::move(socket)), peer_(std::move(peer))
{
}

qint64 UDPServerProtocol::write(const QByteArray &bytes)
{
    // 0 and not a negative value, which would count as a failed write.
    if (!peer_->has_value())
        return 0;
    return send_to(bytes, **peer_);
}

bool UDPServerProtocol::accept(const QHostAddress &sender, quint16 sender_port)
{
    // Written through the shared pointer, so the transport sees the peer and hands it to the next
    // socket after a reopen.
    if (!peer_->has_value()) {
        *peer_ = UdpPeer{sender, sender_port};
        log()->info("UDP server answers {}:{} from now on", sender.toString(), sender_port);
        return true;
    }
    return (*peer_)->matches(sender, sender_port);
}

namespace {

std::unique_ptr<QUdpSocket> bound_socket(const QHostAddress &address, quint16 port, QString *error)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(address, port)) {
        *error = socket->errorString();
        return nullptr;
    }
    // Room for a burst while the event loop is busy elsewhere (the system caps it at its own limit).
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, RECEIVE_BUFFER_BYTES);
    return socket;
}

} // namespace

OpenResult create_udp_connection(const SocketSettings &settings)
{
    OpenResult result;
    const auto peer = host_address(settings.ip_address);
    if (!peer || peer->isNull()) {
        result.error = QStringLiteral("unusable address \"%1\"").arg(settings.ip_address);
        return result;
    }
    // The socket must be of the peer's address family to be able to send to it.
    const QHostAddress local = peer->protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                                  : QHostAddress(QHostAddress::AnyIPv4);
    // Port 0 lets the system choose the local port. On failure the error text is already in the
    // result, which then has no adapter.
    auto socket = bound_socket(local, 0, &result.error);
    if (socket)
        result.adapter = std::make_unique<UDPProtocol>(std::move(socket), UdpPeer{*peer, settings.port});
    return result;
}

OpenResult create_udp_server_connection(const SocketSettings &settings, std::shared_ptr<std::optional<UdpPeer>> peer)
{
    OpenResult result;
    const auto local = host_address(settings.ip_address);
    if (!local) {
        result.error = QStringLiteral("unusable address \"%1\"").arg(settings.ip_address);
        return result;
    }
    auto socket = bound_socket(*local, settings.port, &result.error);
    if (socket)
        result.adapter = std::make_unique<UDPServerProtocol>(std::move(socket), std::move(peer));
    return result;
}
