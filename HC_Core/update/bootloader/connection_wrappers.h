#pragma once
// The ports a firmware writer process opens itself, as the blocking command layer wants them:
// the operating system's serial port, an FTDI adapter through its driver, or a UDP socket to the
// arm's on-board network. Reads give what has arrived within a millisecond or two, never more,
// so the command layer's own deadline decides when a board is silent.
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "HC_Core/update/bootloader/firmware_writer_messages.h"
#include "HC_Core/update/bootloader/sync_byte_connection.h"

#include <QHostAddress>

#include <memory>

class QUdpSocket;
class SerialDirectConnection;

class SerialConnectionWrapper final : public SyncByteConnection {
public:
    explicit SerialConnectionWrapper(const WriterSerialPort &port);
    ~SerialConnectionWrapper() override;

    bool connected() const override;
    void send_raw(const QByteArray &bytes) override;
    QByteArray read_raw(int size = 4096) override;
    void close() override;
    bool connect() override;

    // False when the parameters are unusable (the port then never opens).
    bool valid() const { return serial_ != nullptr; }

private:
    std::unique_ptr<SerialDirectConnection> serial_;
};

class FTDIConnectionWrapper final : public SyncByteConnection {
public:
    // backend and ports default to this machine's driver and port list.
    explicit FTDIConnectionWrapper(const WriterSerialPort &port, std::shared_ptr<FtdiBackend> backend = nullptr,
                                   SerialPortLister ports = {});
    ~FTDIConnectionWrapper() override;

    bool connected() const override;
    void send_raw(const QByteArray &bytes) override;
    QByteArray read_raw(int size = 4096) override;
    void close() override;
    // False when no adapter matches the port or the driver failed (and logged why).
    bool connect() override;

private:
    std::unique_ptr<SerialFTDIConnection> ftdi_;
};

// One datagram per write to the arm; only datagrams from the arm's own address and port are
// read, so nothing else on the network can answer for a board.
class UDPConnectionWrapper final : public SyncByteConnection {
public:
    explicit UDPConnectionWrapper(const WriterUdpPort &address);
    ~UDPConnectionWrapper() override;

    bool connected() const override { return true; }
    void send_raw(const QByteArray &bytes) override;
    // One datagram (whatever size is asked), or nothing after a short wait.
    QByteArray read_raw(int size = 4096) override;
    void close() override {}
    bool connect() override { return true; }

    // Datagrams dropped for coming from elsewhere.
    int foreign_datagrams = 0;

private:
    QHostAddress address_;
    quint16 port_;
    std::unique_ptr<QUdpSocket> socket_;
};

// The route a serial writer takes: the FTDI driver when the port list names the port's maker as
// FTDI, the plain serial port otherwise (also when the port is not listed).
bool is_ftdi_port(const QList<SerialPortEntry> &ports, const QString &port);
