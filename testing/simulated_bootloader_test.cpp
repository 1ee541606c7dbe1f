// The simulated bootloader's own behaviour that the update tests rely on: started boards answer
// as the project's simulated boards, a BOOTLOADER "0" sends them back, the pseudo-terminal end
// sees the port's parity and keeps to its baud rate, and the UDP end answers whoever sent.
#include "built_codec_library.h"
#include "pty_bootloader_device.h"
#include "pty_pair.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "udp_bootloader_device.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QByteArray ACK("\x79", 1);

QByteArray packet(int device, PacketID id, const PacketValue &value)
{
    return zvl_protocol::encode_packet(device, int(id), zvl_packet_values::encode_value(int(id), value));
}

// Every packet in the answers, as (device, packet id, payload).
std::vector<zvl_protocol::ParsedPacket> packets_of(const std::vector<SimulatedBootloaderBus::Reply> &replies)
{
    QByteArray all;
    for (const auto &r : replies)
        all += r.bytes;
    std::vector<zvl_protocol::ParsedPacket> out;
    for (const QByteArray &frame : zvl_protocol::packet_splitter(all).frames)
        if (!frame.isEmpty())
            out.push_back(zvl_protocol::parse_packet(frame));
    return out;
}

QByteArray joined(const std::vector<SimulatedBootloaderBus::Reply> &replies)
{
    QByteArray all;
    for (const auto &r : replies)
        all += r.bytes;
    return all;
}

TEST(SimulatedBootloader, AStartedBoardAnswersAsABoardAndBootloaderZeroSendsItBack)
{
    use_built_codec_library();
    SimulatedBootloaderBus bus;
    auto &link = bus.link_board();
    EXPECT_EQ(joined(bus.receive(QByteArray::fromHex("21DE") + QByteArray::fromHex("080200000A"))), ACK + ACK);
    ASSERT_FALSE(link.in_bootloader);

    const auto answers = packets_of(bus.receive(packet(13, PacketID::REQUEST, PacketValue::ints(
        {int(PacketID::SOFTWARE_VERSION), int(PacketID::DEVICE_ID)}))));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].packet_id, int(PacketID::SOFTWARE_VERSION));
    EXPECT_EQ(answers[1].packet_id, int(PacketID::DEVICE_ID));
    EXPECT_EQ(answers[1].payload, QByteArray(1, 13));
    // The start byte means nothing to an application.
    EXPECT_TRUE(bus.receive(QByteArray(1, 0x7F)).empty());

    // Only "0" restarts into the bootloader, and only the boards it is addressed to.
    EXPECT_TRUE(bus.receive(packet(255, PacketID::BOOTLOADER, PacketValue::bytes({'1'}))).empty());
    EXPECT_TRUE(bus.receive(packet(7, PacketID::BOOTLOADER, PacketValue::bytes({'0'}))).empty());
    EXPECT_FALSE(link.in_bootloader);
    bus.receive(packet(255, PacketID::BOOTLOADER, PacketValue::bytes({'0'})));
    EXPECT_TRUE(link.in_bootloader);
    EXPECT_EQ(link.restarts_into_bootloader, 1);
    EXPECT_EQ(joined(bus.receive(QByteArray(1, 0x7F))), ACK);
}

TEST(SimulatedBootloader, OnAPacedPtyItSeesTheParityAndTakesTheWireTime)
{
    qt_test_app();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SimulatedBootloaderBus bus;
    char parity = 'E';
    PtyBootloaderDevice device(bus, pty, PtyBootloaderDevice::Options{true, true, [&] { return parity; }});
    QSerialPort port(pty.port_name());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.setBaudRate(1200);
    port.setParity(QSerialPort::EvenParity);
    const PtyLine line = pty_line(pty.line_fd(), parity);
    EXPECT_EQ(line.baudrate, 1200);
    EXPECT_EQ(line.bits_per_byte, 11);

    // Eight bytes in and two out at 1200 baud, 11 bits each: more than 80 ms.
    QElapsedTimer timer;
    timer.start();
    port.write(QByteArray::fromHex("21DE080200000A"));
    port.write(QByteArray(1, 0x7F));
    ASSERT_TRUE(port.waitForBytesWritten(1000) || port.bytesToWrite() == 0);
    QByteArray got;
    while (got.size() < 2 && timer.elapsed() < 10000)
        if (port.waitForReadyRead(100))
            got += port.readAll();
    // GO's two ACKs; the start byte after it went to the started board's application.
    EXPECT_EQ(got, ACK + ACK);
    EXPECT_GE(timer.elapsed(), 70);

    // The started board's application listens without parity: the bootloader's even parity
    // reaches it as garbage, and without parity it is heard.
    port.write(QByteArray(1, 0x7F));
    port.waitForBytesWritten(1000);
    EXPECT_TRUE(run_until([&] {
        std::lock_guard lock(device.mutex());
        return device.parity_errors > 0;
    }, 5000ms));
    parity = 'N';
    port.write(QByteArray(1, 0x7F));
    port.waitForBytesWritten(1000);
    EXPECT_TRUE(run_until([&] {
        std::lock_guard lock(device.mutex());
        return device.received.endsWith(QByteArray(1, 0x7F)) && device.parity_errors == 1;
    }, 5000ms));
}

TEST(SimulatedBootloader, OnUdpItAnswersWhoeverSent)
{
    qt_test_app();
    SimulatedBootloaderBus bus;
    UdpBootloaderDevice device(bus);
    QUdpSocket station;
    ASSERT_TRUE(station.bind(QHostAddress::LocalHost, 0));
    station.writeDatagram(QByteArray(1, 0x7F), QHostAddress::LocalHost, device.port());
    QByteArray got;
    ASSERT_TRUE(run_until([&] {
        while (station.hasPendingDatagrams()) {
            QByteArray d(int(station.pendingDatagramSize()), '\0');
            station.readDatagram(d.data(), d.size());
            got += d;
        }
        return !got.isEmpty();
    }, 5000ms));
    EXPECT_EQ(got, ACK);
    EXPECT_TRUE(device.senders.contains(station.localPort()));
}

} // namespace
