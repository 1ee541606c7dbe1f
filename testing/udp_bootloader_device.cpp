/*
 * Passes each datagram to the bus and sends its replies back to that datagram's sender, at once or
 * after the reply's delay.
 */
#include "udp_bootloader_device.h"

#include <QTimer>

#include <chrono>

UdpBootloaderDevice::UdpBootloaderDevice(SimulatedBootloaderBus &bus) : bus_(bus)
{
    // Port 0 lets the system pick a free one, which port() then reports.
    socket_.bind(QHostAddress::LocalHost, 0);
    connect(&socket_, &QUdpSocket::readyRead, this, [this] { on_readable(); });
}

void UdpBootloaderDevice::on_readable()
{
    // Drain the queue: readyRead may not come again while datagrams are left unread.
    while (socket_.hasPendingDatagrams()) {
        QByteArray datagram(int(socket_.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 from_port = 0;
        if (socket_.readDatagram(datagram.data(), datagram.size(), &from, &from_port) < 0)
            return;
        received += datagram;
        senders.insert(from_port);
        for (const auto &reply : bus_.receive(datagram)) {
            if (reply.delay <= SimulatedBootloaderBus::Duration::zero()) {
                socket_.writeDatagram(reply.bytes, from, from_port);
                continue;
            }
            // Rounded up, so 0.2 ms becomes 1 ms, not 0. Destroying the device cancels pending
            // answers.
            QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(reply.delay), this,
                               [this, bytes = reply.bytes, from, from_port] {
                                   socket_.writeDatagram(bytes, from, from_port);
                               });
        }
    }
}
