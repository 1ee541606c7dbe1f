#pragma once
// The simulated bootloader behind a UDP socket on 127.0.0.1, as an arm's on-board network
// presents it: each datagram reaches the bus, and every answer goes back as a datagram to
// whoever sent the bytes it answers.
#include "simulated_bootloader.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QUdpSocket>

class UdpBootloaderDevice : public QObject {
public:
    explicit UdpBootloaderDevice(SimulatedBootloaderBus &bus);

    quint16 port() const { return socket_.localPort(); }

    QByteArray received;   // every byte that came
    QSet<quint16> senders; // the local ports that sent them

private:
    void on_readable();

    SimulatedBootloaderBus &bus_;
    QUdpSocket socket_;
};
