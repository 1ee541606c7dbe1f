// The packet protocol on real transports: a pseudo-terminal standing in for a serial line, and a
// UDP device peer on 127.0.0.1.
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include "HC_Core/connections/serial_connection.h"
#include "HC_Core/connections/udp_connection.h"
#include "HC_Core/packetid.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "pty_pair.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zvl_packet_functions::encode_zvl_packet;
using zvl_packet_functions::parse_zvl_packet;

namespace {

constexpr int REQUEST = int(PacketID::REQUEST);
constexpr int MODE = int(PacketID::MODE);
constexpr int VELOCITY_LIMIT = int(PacketID::VELOCITY_LIMIT);

QByteArray floats_le(std::initializer_list<float> values)
{
    // Copies the floats as they lie in memory, so the bytes are little-endian only on a
    // little-endian host.
    QByteArray out;
    for (float v : values)
        out.append(reinterpret_cast<const char *>(&v), 4);
    return out;
}

// The frames the device has received so far, decoded; `pending` keeps a partial frame.
struct DeviceInbox {
    QByteArray pending;
    std::vector<zvl_packet_functions::ZvlPacket> frames;
    void take(const QByteArray &bytes)
    {
        // The leftover goes in front of the new bytes, so a frame cut by one read is completed by
        // a later one.
        auto split = zvl_protocol::packet_splitter(pending + bytes);
        pending = split.remainder;
        for (const QByteArray &f : split.frames)
            frames.push_back(parse_zvl_packet(f));
    }
};

class LinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    void SetUp() override { qt_test_app(); }
};

TEST_F(LinkTest, RequestsAndStreamsOverASerialLine)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialConnection serial(SerialSettings{pty.port_name()});
    ASSERT_EQ(QCoro::waitFor(serial.connect()), ConnectResult::CONNECTED);
    // Declared last and so destroyed first, while the connection it points to still exists.
    ZVLPacketProtocol protocol(&serial);

    // A request goes down the line; the device's answer comes back up.
    auto pending = capture_outcome(protocol.request(3, VELOCITY_LIMIT, 2s));
    DeviceInbox inbox;
    ASSERT_TRUE(run_until([&] {
        // The inbox lives outside the lambda because the line may deliver the request in pieces
        // over several polls.
        inbox.take(QByteArray::fromStdString(pty.read_device(1)));
        return !inbox.frames.empty();
    }));
    EXPECT_EQ(inbox.frames[0].device_id, 3);
    EXPECT_EQ(inbox.frames[0].packet_id, REQUEST);
    // The request carries its id as a single byte.
    EXPECT_EQ(inbox.frames[0].payload, QByteArray(1, char(VELOCITY_LIMIT)));
    // The answer is written only after the request has been seen, so the wait inside request() is
    // already running.
    ASSERT_TRUE(pty.write_device(encode_zvl_packet(3, VELOCITY_LIMIT, floats_le({1.0f, -1.0f})).toStdString()));
    const auto outcome = QCoro::waitFor(std::move(pending));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, PacketValue::floats({1.0f, -1.0f}));

    // A stream of frames written in odd-sized pieces arrives whole, each frame once.
    std::vector<int> seen;
    protocol.add_packet_callback(3, MODE, [&](int, int, const PacketValue &v) { seen.push_back(v.as_ints().at(0)); });
    std::string stream;
    // From 128 on, char(i) may be negative. The values still come back as 128..199, because
    // payload bytes are decoded as unsigned.
    for (int i = 0; i < 200; ++i)
        stream += encode_zvl_packet(3, MODE, QByteArray(1, char(i))).toStdString();
    // The last piece may be shorter than 37 bytes; substr() stops at the end of the string.
    for (size_t at = 0; at < stream.size(); at += 37)
        ASSERT_TRUE(pty.write_device(stream.substr(at, 37)));
    ASSERT_TRUE(run_until([&] { return seen.size() == 200; }));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

TEST_F(LinkTest, RequestsAndSetsOverUdp)
{
    QUdpSocket device;
    // Port 0 lets the system choose a free port, which localPort() then gives to the connection.
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    UDPConnection udp(SocketSettings{QStringLiteral("127.0.0.1"), device.localPort()});
    QCoro::waitFor(udp.connect());
    ASSERT_TRUE(udp.connected());
    ZVLPacketProtocol protocol(&udp);

    // Device 7 keeps every value written and answers requests with the last value.
    std::map<int, QByteArray> values;
    QHostAddress station;
    quint16 station_port = 0;
    QObject::connect(&device, &QUdpSocket::readyRead, [&] {
        while (device.hasPendingDatagrams()) {
            const QNetworkDatagram d = device.receiveDatagram();
            // The burst further down is sent to this address, so at least one datagram from the
            // station must have come in before it.
            station = d.senderAddress();
            station_port = quint16(d.senderPort());
            DeviceInbox inbox;
            inbox.take(d.data());
            for (const auto &f : inbox.frames) {
                if (f.device_id != 7)
                    continue;
                if (f.packet_id != REQUEST) {
                    // A write is stored without an answer; only the request that follows it in
                    // set() and set2() brings a reply.
                    values[f.packet_id] = f.payload;
                    continue;
                }
                // Without the cast to uint8_t, an id above 127 could turn negative and miss its
                // key in the map. An id that was never written gets an empty payload, as
                // operator[] inserts one.
                for (char id : f.payload)
                    device.writeDatagram(encode_zvl_packet(f.device_id, uint8_t(id), values[uint8_t(id)]),
                                         d.senderAddress(), quint16(d.senderPort()));
            }
        }
    });

    const auto set = wait_outcome(protocol.set(7, VELOCITY_LIMIT, PacketValue::floats({2.5f, -2.5f}), 2s));
    ASSERT_FALSE(set.error);
    EXPECT_EQ(set.value, true);
    // set2() sends the 3 as a list of one, so the device stores one byte and the reply is [3].
    // Sent as a bare number it would take four bytes and read back as [3, 0, 0, 0].
    const auto mode = wait_outcome(protocol.set2(7, MODE, PacketValue::integer(3), 2s));
    ASSERT_TRUE(mode.value);
    EXPECT_EQ(*mode.value, std::make_pair(true, PacketValue::ints({3})));
    // A burst queued faster than the loop turns arrives whole and in order.
    std::vector<int> seen;
    const auto token = protocol.add_packet_callback(7, MODE, [&](int, int, const PacketValue &v) {
        // Puts the number together again from two decoded bytes: 300 is sent as 2C 01, arrives as
        // 44 and 1, and 44 | 1 << 8 is 300.
        seen.push_back(v.as_ints().at(0) | v.as_ints().at(1) << 8);
    });
    for (int i = 0; i < 500; ++i) {
        // Two bytes are needed because the counter goes up to 499, beyond what one byte holds.
        const char number[2] = {char(i & 0xFF), char(i >> 8)};
        device.writeDatagram(encode_zvl_packet(7, MODE, QByteArray(number, 2)), station, station_port);
    }
    ASSERT_TRUE(run_until([&] { return seen.size() == 500; }));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
    // Must happen before the last check, which would otherwise find this callback still
    // registered.
    protocol.remove_packet_callback(7, MODE, token);

    // A device that stays silent: a time-out, and nothing left registered.
    EXPECT_TRUE(wait_outcome(protocol.request(8, 104, 30ms)).error_as<ProtocolTimeoutError>());
    // Holds only if the request that timed out has also removed its own registration.
    EXPECT_FALSE(protocol.has_packet_callbacks());
}

} // namespace
