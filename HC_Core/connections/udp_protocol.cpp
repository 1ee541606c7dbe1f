#include "HC_Core/connections/udp_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QNetworkDatagram>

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
    while (socket_ && socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram();
        if (!datagram.isValid())
            break;
        if (!accept(datagram.senderAddress(), quint16(datagram.senderPort()))) {
            if (ignored_++ % 1000 == 0)
                log()->warn("Ignoring datagrams from {}:{}, which is not the peer of this link",
                            datagram.senderAddress().toString(), datagram.senderPort());
            continue;
        }
        bytes_callbacks.dispatch(datagram.data());
    }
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
    if (!peer_->has_value())
        return 0;
    return send_to(bytes, **peer_);
}

bool UDPServerProtocol::accept(const QHostAddress &sender, quint16 sender_port)
{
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
    const QHostAddress local = peer->protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                                  : QHostAddress(QHostAddress::AnyIPv4);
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
