/*
 * Drives SerialConnection against pseudo-terminals, so that bytes, line settings and a vanishing
 * port can be tested without hardware. A TransportWatcher records the connection states and bytes
 * reported, and the tests compare its whole state list, which also catches callbacks too many.
 * Tests of unplugging and retrying open a symbolic link that is pointed at a new terminal midway,
 * with a short reconnect_period to keep them quick.
 */
#include "HC_Core/connections/serial_connection.h"

#include "pty_pair.h"
#include "qt_test_support.h"
#include "transport_watcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <termios.h>

using namespace std::chrono_literals;

namespace {

// waitFor() runs the event loop until the coroutine ends, so a test can use connect() like a plain
// call.
std::optional<int> connect_now(ConnectionBase &c) { return QCoro::waitFor(c.connect()); }

class SerialConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath("ttyLINK");
    }
    // The port the transport opens: a link we can point at a new pseudo-terminal, as a
    // replugged adapter comes back under the same name.
    void point_link_at(const PtyPair &pty)
    {
        // QFile::link() does not overwrite an existing name, so the old link has to go first. On
        // the first call there is none, and the failed remove does no harm.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(pty.port_name(), link));
    }
    QTemporaryDir dir;
    QString link;
};

} // namespace

TEST_F(SerialConnectionTest, CarriesBytesBothWaysAndRefusesASecondConnect)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialConnection serial(SerialSettings{pty.port_name()});
    TransportWatcher w(serial);

    EXPECT_EQ(connect_now(serial), ConnectResult::CONNECTED);
    EXPECT_TRUE(serial.connected());
    EXPECT_EQ(w.states, std::vector<bool>{true});

    // The explicit length keeps the zero byte: built from the bare literal, the array would end
    // after the first byte.
    EXPECT_EQ(serial.send_bytes(QByteArray("\x01\x00\x02", 3)), std::nullopt);
    EXPECT_EQ(pty.read_device(), std::string("\x01\x00\x02", 3));
    ASSERT_TRUE(pty.write_device(std::string("ab\0cd", 5)));
    // The five bytes may come in several callbacks, so the wait is for the total and not for one
    // call.
    EXPECT_TRUE(run_until([&] { return w.bytes.size() == 5; }));
    EXPECT_EQ(w.bytes, QByteArray("ab\0cd", 5));

    EXPECT_EQ(connect_now(serial), ConnectResult::ALREADY_CONNECTED);
    EXPECT_EQ(w.states, std::vector<bool>{true}); // no callback for a refused connect

    serial.disconnect();
    EXPECT_FALSE(serial.connected());
    EXPECT_EQ(w.states, (std::vector<bool>{true, false}));
    EXPECT_EQ(serial.send_bytes("x"), SEND_FAILED);
}

// A pseudo-terminal keeps the rate and the stop bits it is given, but always reports 8 bits
// without parity, so those two are checked through the settings parser below.
TEST_F(SerialConnectionTest, AppliesRateAndStopBits)
{
    struct Case {
        int baudrate;
        QSerialPort::StopBits stopbits;
        speed_t speed;
        bool two_stop;
    };
    const Case cases[] = {
        {115200, QSerialPort::OneStop, B115200, false},
        {57600, QSerialPort::TwoStop, B57600, true},
        {9600, QSerialPort::OneStop, B9600, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baudrate);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        SerialSettings s{pty.port_name(), c.baudrate};
        s.stopbits = c.stopbits;
        SerialConnection serial(s);
        ASSERT_EQ(connect_now(serial), ConnectResult::CONNECTED);
        termios tio{};
        // Asks the terminal through the pair's own descriptor, which shows what reached the driver
        // and not just what the settings object holds.
        ASSERT_EQ(tcgetattr(pty.device_fd(), &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(bool(tio.c_cflag & CSTOPB), c.two_stop);
        serial.disconnect();
    }
}

TEST_F(SerialConnectionTest, SettingsFromInstructionParameters)
{
    const auto s = SerialSettings::from_params({"COM7", 57600, 7, "E", 2});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, "COM7");
    EXPECT_EQ(s->baudrate, 57600);
    EXPECT_EQ(s->bytesize, QSerialPort::Data7);
    EXPECT_EQ(s->parity, QSerialPort::EvenParity);
    EXPECT_EQ(s->stopbits, QSerialPort::TwoStop);
    EXPECT_EQ(SerialSettings::from_params({"COM7"}), SerialSettings{"COM7"}); // defaults 115200 8N1
    // In order: no port, an empty port, a rate that is no number, 9 data bits, an unknown parity
    // letter and 3 stop bits. The lists have 0 to 5 entries, so the size printed on failure tells
    // which one it was.
    for (const QVariantList &bad : {QVariantList{}, QVariantList{""}, QVariantList{"COM7", "fast"},
                                    QVariantList{"COM7", 9600, 9}, QVariantList{"COM7", 9600, 8, "X"},
                                    QVariantList{"COM7", 9600, 8, "N", 3}})
        EXPECT_FALSE(SerialSettings::from_params(bad)) << bad.size();
    SerialConnection serial(SerialSettings{"COM7"});
    // A refused list must leave the earlier settings whole, including the rate, which was valid in
    // this one.
    EXPECT_FALSE(serial.reconfigure(QVariantList{"COM7", 9600, 9}));
    EXPECT_EQ(serial.settings(), SerialSettings{"COM7"});
}

TEST_F(SerialConnectionTest, ReconfigureReopensOnlyWhenASettingChanged)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialConnection serial(SerialSettings{pty.port_name()});
    TransportWatcher w(serial);
    ASSERT_EQ(connect_now(serial), ConnectResult::CONNECTED);

    serial.reconfigure(SerialSettings{pty.port_name()});
    // Gives an unwanted reopen time to show up; checking at once could pass too early.
    run_for(20ms);
    EXPECT_EQ(w.states, std::vector<bool>{true});

    serial.reconfigure(SerialSettings{pty.port_name(), 57600});
    // Three states are the first connect, the close for the new rate and the reopen.
    EXPECT_TRUE(run_until([&] { return w.states.size() == 3; }));
    EXPECT_EQ(w.states, (std::vector<bool>{true, false, true}));
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.device_fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
}

TEST_F(SerialConnectionTest, UnpluggedPortIsReportedAndReopenedWhenItComesBack)
{
    auto first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->ok());
    point_link_at(*first);
    SerialConnection serial(SerialSettings{link});
    serial.reconnect_period = 20ms;
    TransportWatcher w(serial);
    ASSERT_EQ(connect_now(serial), ConnectResult::CONNECTED);

    first->unplug();
    ASSERT_TRUE(run_until([&] { return w.states.size() == 2; }));
    EXPECT_EQ(w.states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(serial.connected());

    // While it is away: attempts keep failing, and a byte callback is added.
    run_for(60ms);
    // 60 ms leaves room for about three attempts at a 20 ms period. Failed attempts must not be
    // reported as further state changes.
    EXPECT_EQ(w.states.size(), 2u);
    // This callback is added while no port is open, so it gets bytes only if callbacks registered
    // on the connection carry over to the next port opened.
    QByteArray late;
    serial.add_bytes_callback([&](const QByteArray &b) { late += b; });

    PtyPair second;
    ASSERT_TRUE(second.ok());
    point_link_at(second);
    ASSERT_TRUE(run_until([&] { return w.states.size() == 3; }));
    EXPECT_EQ(w.states.back(), true);
    // The reconnect loop restored the link by itself, so a connect() now finds it already up.
    EXPECT_EQ(connect_now(serial), ConnectResult::ALREADY_CONNECTED);

    ASSERT_TRUE(second.write_device("back"));
    EXPECT_TRUE(run_until([&] { return late == "back"; }));
    EXPECT_EQ(serial.send_bytes("ok"), std::nullopt);
    EXPECT_EQ(second.read_device(), "ok");
}

TEST_F(SerialConnectionTest, MissingPortFailsThenRetriesAndASecondConnectIsRefused)
{
    SerialConnection serial(SerialSettings{link}); // nothing there yet
    serial.reconnect_period = 20ms;
    TransportWatcher w(serial);
    EXPECT_EQ(connect_now(serial), ConnectResult::OPEN_FAILED);
    // The first failure is returned to the caller while the retries go on, which is why a second
    // connect() is refused as already connecting.
    EXPECT_TRUE(serial.connecting());
    EXPECT_EQ(connect_now(serial), ConnectResult::ALREADY_CONNECTING);

    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    point_link_at(pty);
    ASSERT_TRUE(run_until([&] { return serial.connected(); }));
    // A single true: the failed attempts before it reported no state.
    EXPECT_EQ(w.states, std::vector<bool>{true});
    EXPECT_FALSE(serial.connecting());
}

TEST_F(SerialConnectionTest, DisconnectStopsTheReconnectLoopAtOnce)
{
    SerialConnection serial(SerialSettings{link});
    serial.reconnect_period = 20ms;
    EXPECT_EQ(connect_now(serial), ConnectResult::OPEN_FAILED);
    serial.disconnect();
    EXPECT_FALSE(serial.connecting());

    // The port appears only after disconnect(), and 100 ms spans about five retry periods, so a
    // loop that had survived would open it.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    point_link_at(pty);
    run_for(100ms);
    EXPECT_FALSE(serial.connected());

    // A later connect works normally.
    EXPECT_EQ(connect_now(serial), ConnectResult::CONNECTED);
}
