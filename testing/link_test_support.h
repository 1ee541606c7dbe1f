#pragma once
// Helpers for tests of the device link across processes: running a QCoro task to its end with
// what it threw, and a simulated device on a UDP socket on 127.0.0.1 that answers REQUEST
// packets.
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QCoro/QCoroTask>
#include <QUdpSocket>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

// Runs a task to its end on the event loop, keeping its value or what it threw.
template <typename T>
TaskOutcome<T> run_task(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture_outcome(std::move(task)));
}

inline QCoro::Task<bool> as_bool_task(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

inline TaskOutcome<bool> run_task(QCoro::Task<> task) { return run_task(as_bool_task(std::move(task))); }

// A payload of little-endian 32-bit floats.
inline QByteArray float_payload(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values) {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return out;
}

// A device behind a UDP socket: every frame it gets is recorded; a REQUEST is answered with one
// frame per requested id, made by `reply` (default: POSITION-style floats 1.5).
class UdpDevice {
public:
    UdpDevice()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { read(); });
    }
    quint16 port() const { return socket.localPort(); }

    void read()
    {
        while (socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 from_port = 0;
            QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(datagram.data(), datagram.size(), &from, &from_port);
            peer = from;
            peer_port = from_port;
            bytes_received += datagram.size();
            for (const QByteArray &frame : zvl_protocol::packet_splitter(datagram).frames) {
                if (frame.isEmpty())
                    continue;
                const auto p = zvl_protocol::parse_packet(frame);
                received.push_back(p);
                if (answer && p.packet_id == static_cast<int>(PacketID::REQUEST)) {
                    QByteArray out;
                    for (char id : p.payload)
                        out += zvl_protocol::encode_packet(p.device_id, quint8(id), reply(p.device_id, quint8(id)));
                    socket.writeDatagram(out, peer, peer_port);
                }
            }
        }
    }
    // Sends frames to the station as the device would.
    void send(const QByteArray &bytes) { socket.writeDatagram(bytes, peer, peer_port); }

    QUdpSocket socket;
    std::vector<zvl_protocol::ParsedPacket> received;
    qint64 bytes_received = 0;
    bool answer = true;
    std::function<QByteArray(int, int)> reply = [](int, int) { return float_payload({1.5f}); };
    QHostAddress peer;
    quint16 peer_port = 0;
};
