#pragma once
// The adapters on a QUdpSocket: to one device address (UDPProtocol) and on a bound local
// address that answers whoever spoke first (UDPServerProtocol).
#include "HC_Core/connections/protocol_adapter.h"
#include "HC_Core/connections/socket_connection.h"

#include <QUdpSocket>

struct UdpPeer {
    QHostAddress address;
    quint16 port = 0;
    bool matches(const QHostAddress &a, quint16 p) const;
};

// Base of both: reads every pending datagram and passes those that accept() lets through.
class UdpAdapterBase : public ProtocolAdapter {
    Q_OBJECT
public:
    ~UdpAdapterBase() override;
    bool connected() const override;
    void close() override;
    quint16 local_port() const { return socket_ ? socket_->localPort() : 0; }
    // Datagrams dropped because they came from a sender other than the peer.
    quint64 ignored_datagrams() const { return ignored_; }

protected:
    explicit UdpAdapterBase(std::unique_ptr<QUdpSocket> socket);
    virtual bool accept(const QHostAddress &sender, quint16 sender_port) = 0;
    qint64 send_to(const QByteArray &bytes, const UdpPeer &peer);

    std::unique_ptr<QUdpSocket> socket_;

private:
    void read_pending();
    void take(const QByteArray &bytes, const QHostAddress &sender, quint16 sender_port);
    // Reads queued datagrams, many per system call where the platform allows, until the budget
    // (bytes) is spent. True when the socket is empty (or gone) afterwards; false when datagrams
    // may be left, or where it cannot batch.
    bool drain_in_batches(qint64 &budget);
    quint64 ignored_ = 0;
    std::unique_ptr<char[]> batch_buffer_;
};

// Requested receive buffer of every UDP socket: about 40 ms of a device streaming small frames at
// 100,000 datagrams a second.
inline constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;

class UDPProtocol : public UdpAdapterBase {
    Q_OBJECT
public:
    UDPProtocol(std::unique_ptr<QUdpSocket> socket, UdpPeer peer);
    // One datagram to the device.
    qint64 write(const QByteArray &bytes) override;

protected:
    // Only the device's own address and port can deliver replies.
    bool accept(const QHostAddress &sender, quint16 sender_port) override;

private:
    UdpPeer peer_;
};

class UDPServerProtocol : public UdpAdapterBase {
    Q_OBJECT
public:
    // peer is shared with the transport so that it survives a reopen.
    UDPServerProtocol(std::unique_ptr<QUdpSocket> socket, std::shared_ptr<std::optional<UdpPeer>> peer);
    // To the peer; nothing (0) before a peer has spoken.
    qint64 write(const QByteArray &bytes) override;

protected:
    // The first sender becomes the peer; others are ignored.
    bool accept(const QHostAddress &sender, quint16 sender_port) override;

private:
    std::shared_ptr<std::optional<UdpPeer>> peer_;
};

// A socket on any local port whose datagrams go to (ip_address, port).
OpenResult create_udp_connection(const SocketSettings &settings);
// A socket bound to the local (ip_address, port).
OpenResult create_udp_server_connection(const SocketSettings &settings, std::shared_ptr<std::optional<UdpPeer>> peer);
