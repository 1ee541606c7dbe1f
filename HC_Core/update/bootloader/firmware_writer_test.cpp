// The firmware writer: its process body on each route, and the whole write as the station does
// it, through the connection server child and the station's own program as the writer, to the
// simulated bootloader on a pseudo-terminal and on UDP.
#include "HC_Core/update/bootloader/firmware_writer.h"

#include "HC_Core/update/bootloader/bootloader.h"
#include "HC_Core/update/bootloader/connection_wrappers.h"
#include "HC_Core/update/bootloader/firmware_writer_process.h"
#include "hex_images.h"
#include "link_handle_fixture.h"
#include "pty_bootloader_device.h"
#include "pty_pair.h"
#include "task_outcome.h"
#include "udp_bootloader_device.h"

#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Records of `size` bytes each from 0x08020000, with distinct contents.
QList<QByteArray> records(int count, int size = 16)
{
    QList<QByteArray> out;
    for (int r = 0; r < count; ++r) {
        QByteArray data(size, '\0');
        // Each byte depends on both the record and the position, so a swapped, shifted or missing
        // record shows when the memory is read back. Byte 3 of record 2 is 2 * 7 + 3 * 13 = 53.
        for (int k = 0; k < size; ++k)
            data[k] = char((r * 7 + k * 13) & 0xFF);
        out << data;
    }
    return out;
}

// Keeps the messages in the order sent. failure() finds the first failure anywhere in the list,
// while succeeded() looks at the last message only, so a success followed by anything else does
// not count.
struct ListChannel final : WriterChannel {
    void send(const WriterMessage &message) override { messages.push_back(message); }
    std::vector<WriterMessage> messages;
    std::optional<QString> failure() const
    {
        for (const auto &m : messages)
            if (const auto *f = std::get_if<WriterFailure>(&m))
                return f->error;
        return std::nullopt;
    }
    bool succeeded() const
    {
        return !messages.empty() && std::holds_alternative<WriterSuccess>(messages.back());
    }
};

WriterEnvironment no_sleep(QList<SerialPortEntry> ports)
{
    // The three values fill ports, ftdi_backend and sleep in that order. The empty sleep makes the
    // pauses after the final message cost nothing, and a test on the FTDI route has to set the
    // backend itself.
    return {[ports] { return ports; }, nullptr, [](std::chrono::milliseconds) {}};
}

// --- The process body, in-process ---

// An FTDI adapter whose far end is the simulated bootloader.
class SimulatedFtdiBackend final : public FtdiBackend {
public:
    explicit SimulatedFtdiBackend(SimulatedBootloaderBus &bus) : bus_(bus) {}
    QString name() const override { return QStringLiteral("fake"); }
    std::optional<QStringList> list_adapters(QString *) override { return QStringList{QStringLiteral("FT123")}; }
    std::unique_ptr<FtdiDevice> open(const QString &serial, QString *) override
    {
        ++opens;
        opened_serial = serial;
        return std::make_unique<Device>(*this);
    }
    int read_timeout_ms() const override { return 2; }

    // What the driver was asked for is recorded here and not in the Device, which belongs to
    // whoever opened it, so a test can read it after the write has returned. The -1 and 0 show
    // that a setting was not made.
    int opens = 0;
    QString opened_serial;
    int parity = -1;
    int baudrate = 0;
    QByteArray rx;

private:
    struct Device final : FtdiDevice {
        explicit Device(SimulatedFtdiBackend &b) : b(b) {}
        // The comma expression stores the rate and then yields true, the driver's sign of success;
        // the parity below is recorded the same way.
        bool set_baud_rate(int rate) override { return b.baudrate = rate, true; }
        bool set_line_property(int, int, int parity) override { return b.parity = parity, true; }
        bool set_latency_timer(int) override { return true; }
        bool set_timeouts(int, int) override { return true; }
        int read(char *buffer, int size) override
        {
            // Hands over what is queued, up to the size asked for, and returns 0 at once when
            // nothing is there, without waiting for the read timeout.
            const int n = std::min(size, int(b.rx.size()));
            std::memcpy(buffer, b.rx.constData(), size_t(n));
            b.rx.remove(0, n);
            return n;
        }
        int write(const char *data, int size) override
        {
            // The simulated bootloader answers inside the write itself, so its reply is already
            // queued when the writer next reads. No thread or event loop is needed between the
            // two.
            for (const auto &reply : b.bus_.receive(QByteArrayView(data, size)))
                b.rx += reply.bytes;
            return size;
        }
        bool close() override { return true; }
        QString error_string() const override { return {}; }
        SimulatedFtdiBackend &b;
    };
    SimulatedBootloaderBus &bus_;
};

TEST(FirmwareWriterRoute, FtdiMakersGoThroughTheDriverAndEveryOtherPortThroughTheSerialPort)
{
    const QList<SerialPortEntry> ports{
        {QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT123A"), QStringLiteral("FTDI")},
        {QStringLiteral("ttyUSB1"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("X1"), QStringLiteral("Prolific")},
        {QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}},
    };
    // The same adapter is tried by its full path and by its short name. The last case is in no
    // entry of the list, and an unknown port must count as not FTDI.
    const struct {
        const char *port;
        bool ftdi;
    } cases[] = {{"/dev/ttyUSB0", true}, {"ttyUSB0", true}, {"/dev/ttyUSB1", false},
                 {"/dev/ttyS0", false},  {"/dev/ttyACM9", false}};
    for (const auto &c : cases)
        EXPECT_EQ(is_ftdi_port(ports, QString::fromLatin1(c.port)), c.ftdi) << c.port;
}

TEST(FirmwareWriterProcess, WritesThroughTheFtdiDriverWhenThePortListNamesFtdi)
{
    qt_test_app();
    SimulatedBootloaderBus bus;
    auto backend = std::make_shared<SimulatedFtdiBackend>(bus);
    WriterEnvironment env = no_sleep({{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
                                       QStringLiteral("FT123A"), QStringLiteral("FTDI Ltd")}});
    env.ftdi_backend = backend;
    const HexImage image = hex_image_at(0x0802, records(12));
    ListChannel channel;
    const WriterSerialPort port{QStringLiteral("/dev/ttyUSB0"), 115200, 8, QStringLiteral("E"), 1};
    EXPECT_EQ(write_firmware_HEX(port, channel, image, 0.0, env), 0);
    EXPECT_TRUE(channel.succeeded());
    EXPECT_EQ(std::get<WriterSuccess>(channel.messages.back()).text, WRITE_SUCCESS_TEXT);
    EXPECT_EQ(backend->opens, 1);
    // The port list says FT123A and the driver's own list says FT123; the device has to be opened
    // under the driver's name for it.
    EXPECT_EQ(backend->opened_serial, QStringLiteral("FT123"));
    EXPECT_EQ(backend->parity, 2); // even, as the driver codes it
    // The 0x0802 given to hex_image_at is the upper half of the address 0x08020000. The 12 records
    // of 16 bytes are read back as one block of 192 bytes.
    EXPECT_EQ(bus.link_board().read(0x08020000, 12 * 16), records(12).join());
}

TEST(FirmwareWriterProcess, APortThatCannotBeOpenedIsReportedAsAFailure)
{
    qt_test_app();
    ListChannel channel;
    const WriterSerialPort port{QStringLiteral("/dev/hc-no-such-port")};
    // With an empty port list the port cannot count as FTDI, so this goes through the serial
    // wrapper, whose failed connect gives the message checked below.
    EXPECT_EQ(write_firmware_HEX(port, channel, hex_image_at(0x0802, records(1)), 0.0, no_sleep({})), 1);
    EXPECT_EQ(channel.failure(), QStringLiteral("Could not open port /dev/hc-no-such-port"));
}

TEST(FirmwareWriterMessages, InputsAndMessagesSurviveThePipeInAnyPieces)
{
    // The baud rate, parity and stop bits differ from the decoder's defaults of 115200, "N" and 1,
    // so one of them lost on the way would show up as a difference instead of being filled in
    // unnoticed.
    WriterInput input{WriterSerialPort{QStringLiteral("/dev/ttyS3"), 57600, 8, QStringLiteral("E"), 2},
                      hex_image_at(0x0802, records(3)), 15.0};
    QByteArray stream = encode_writer_input(input) + encode_writer_message(WriterProgress{38.0}) +
                        encode_writer_message(WriterFailure{QStringLiteral("after send id: read timeout")});
    QByteArray buffer;
    std::vector<QByteArray> frames;
    // One byte at a time is the finest split the pipe could make. The inner loop takes each frame
    // as soon as its last byte is in, and the three frames must come out whole and in order.
    for (const char c : stream) {
        buffer += c;
        while (auto frame = take_writer_frame(buffer))
            frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 3u);
    const auto decoded = decode_writer_input(frames[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<WriterSerialPort>(decoded->link), std::get<WriterSerialPort>(input.link));
    EXPECT_EQ(decoded->lines, input.lines);
    EXPECT_EQ(decoded->retry_timeout, 15.0);
    EXPECT_EQ(std::get<WriterProgress>(*decode_writer_message(frames[1])).percent, 38.0);
    EXPECT_EQ(std::get<WriterFailure>(*decode_writer_message(frames[2])).error,
              QStringLiteral("after send id: read timeout"));
    // A length no image comes near is refused rather than waited for.
    QByteArray huge = QByteArray::fromHex("7FFFFFFF");
    // The length reads as 2147483647, above the limit of 67108864, and throws although only the
    // four length bytes are there.
    EXPECT_THROW(take_writer_frame(huge), std::runtime_error);
    // The frame is passed with its length still in front. Its first byte, 00, reads as the CBOR
    // integer 0 and not as a map, so the decoder answers with nullopt.
    EXPECT_FALSE(decode_writer_input(encode_writer_message(WriterProgress{1})));
}

TEST(FirmwareWriterProcess, UdpReadsTakeOnlyTheArmsDatagrams)
{
    qt_test_app();
    QUdpSocket arm, stranger;
    ASSERT_TRUE(arm.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    UDPConnectionWrapper wrapper({QStringLiteral("127.0.0.1"), arm.localPort()});
    // The wrapper has to send first: the test learns the address and port of its socket from this
    // datagram, and both replies go there.
    wrapper.send_raw("\x7F");
    ASSERT_TRUE(arm.waitForReadyRead(2000));
    QHostAddress from;
    quint16 from_port = 0;
    QByteArray datagram(16, '\0');
    // The buffer is cut to the number of bytes received, so the comparison below sees the datagram
    // alone without the padding.
    datagram.truncate(arm.readDatagram(datagram.data(), datagram.size(), &from, &from_port));
    EXPECT_EQ(datagram, "\x7F");
    // The stranger sends before the arm does, so a wrapper that took any datagram would most
    // likely return 0x79 here instead of 0x1F.
    stranger.writeDatagram("\x79", from, from_port);
    arm.writeDatagram("\x1F", from, from_port);
    QByteArray got;
    // A read may come back empty, also when it has only dropped the stranger's datagram, so it is
    // repeated until something arrives or five seconds are over.
    for (auto until = std::chrono::steady_clock::now() + 5s; got.isEmpty() && std::chrono::steady_clock::now() < until;)
        got = wrapper.read_raw();
    EXPECT_EQ(got, "\x1F");
    EXPECT_EQ(wrapper.foreign_datagrams, 1);
}

// --- The whole write, through the server child and the writer child ---

class FirmwareWriterOverLink : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start();
#ifdef HC_HUD_PROGRAM
        // Left empty, the program would be the running one, which here is the test itself and not
        // the station.
        FirmwareWriter::program = QStringLiteral(HC_HUD_PROGRAM);
#endif
        // These are static members, so they apply to every writer made afterwards. TearDown resets
        // only the program, and SetUp sets the pauses again for each test.
        FirmwareWriter::serial_release_pause = 200ms;
        FirmwareWriter::udp_release_pause = 100ms;
        FirmwareWriter::reconnect_pause = 100ms;
    }
    void TearDown() override
    {
        // Also undoes the path that one test below replaces with a program that does not exist.
        FirmwareWriter::program.clear();
        LinkHandleTest::TearDown();
    }

public:
    CommConnection *serial_link(PtyPair &pty)
    {
        CommConnection *c = new_handle();
        c->set_type(CommType::SERIAL);
        c->config_connection(ConnectionConfig{pty.port_name()});
        // Waits for the link to be up, so that a test starts from a connected link and can tell
        // that it was given back. EXPECT is used because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(run_until([&] { return c->connected(); }, 10s));
        return c;
    }
    CommConnection *udp_link(UdpBootloaderDevice &device)
    {
        CommConnection *c = new_handle();
        c->set_type(CommType::UDP);
        // The port number comes first, as text, and the address second.
        c->config_connection(ConnectionConfig{QString::number(device.port()), QStringLiteral("127.0.0.1")});
        EXPECT_TRUE(run_until([&] { return c->connected(); }, 10s));
        return c;
    }

    SimulatedBootloaderBus bus;
};

// A serial link to the simulated bootloader on a pseudo-terminal, and a writer on it.
struct SerialRig {
    explicit SerialRig(FirmwareWriterOverLink &test, SimulatedBootloaderBus &bus)
        : device(bus, pty), link(test.serial_link(pty)), bootloader(*link), writer(bootloader)
    {
    }
    // The order of these members matters: each is built from the ones before it, and they are
    // destroyed in reverse, so the writer goes before the bootloader and the bootloader before the
    // device and its terminal.
    PtyPair pty;
    PtyBootloaderDevice device;
    CommConnection *link;
    Bootloader bootloader;
    FirmwareWriter writer;
};

TEST_F(FirmwareWriterOverLink, WritesAnImageOnASerialLinkAndGivesTheLinkBack)
{
    SerialRig rig(*this, bus);
    // The names are bound to the rig's members by position, so they must follow the order of
    // declaration. link is a pointer, the others are references to the objects.
    auto &[pty, device, link, bootloader, writer] = rig;
    QList<double> seen;
    QObject::connect(&writer, &FirmwareWriter::write_progress_changed, [&](double p) { seen << p; });

    const HexImage image = hex_image_at(0x0802, records(40));
    EXPECT_EQ(wait_value(writer.write_firmware_HEX(image, 0.0)), WRITE_SUCCESS_TEXT);
    EXPECT_EQ(bus.link_board().read(0x08020000, 40 * 16), records(40).join());
    EXPECT_EQ(writer.write_progress(), 100.0);
    // Only values of every fifth line, rising, then 100.
    const int n = int(image.size());
    QList<double> allowed{100.0};
    for (int i = 0; i < n; i += 5)
        allowed << double(i * 100 / n);
    for (int k = 0; k < seen.size(); ++k) {
        EXPECT_TRUE(allowed.contains(seen[k])) << seen[k];
        // Strictly greater, so the same percentage signalled twice in a row fails the test as
        // well.
        if (k > 0)
            EXPECT_GT(seen[k], seen[k - 1]);
    }
    EXPECT_TRUE(run_until([&] { return link->connected(); }, 10s)) << "the link was not given back";
    // The station's link carries packets again afterwards: the board's bytes reach it.
    link->clear_bytes();
    // The bytes left over from before were cleared first, so the count of exactly one can only
    // come from this byte.
    pty.write_device("\x79");
    EXPECT_TRUE(run_until([&] { return link->buffered_bytes() == 1; }, 5s));
}

TEST_F(FirmwareWriterOverLink, WritesAnImageOnUdpFromItsOwnSocket)
{
    UdpBootloaderDevice device(bus);
    CommConnection *link = udp_link(device);
    Bootloader bootloader(*link);
    FirmwareWriter writer(bootloader);
    // Records of 32 bytes, against 16 in the serial test, so another line length is covered too:
    // 25 * 32 = 800 bytes are read back.
    const HexImage image = hex_image_at(0x0802, records(25, 32));
    EXPECT_EQ(wait_value(writer.write_firmware_HEX_UDP(image, 0.0)), WRITE_SUCCESS_TEXT);
    EXPECT_EQ(bus.link_board().read(0x08020000, 25 * 32), records(25, 32).join());
    EXPECT_GE(device.senders.size(), 1);
    EXPECT_TRUE(run_until([&] { return link->connected(); }, 10s));
}

TEST_F(FirmwareWriterOverLink, WithoutRetryTheFirstFailedLineEndsTheWriteWithTheLinkBack)
{
    SerialRig rig(*this, bus);
    auto &[pty, device, link, bootloader, writer] = rig;
    bus.link_board().nack_command = 0x31;
    const auto outcome = wait_outcome(writer.write_firmware_HEX(hex_image_at(0x0802, records(10)), 0.0));
    EXPECT_EQ(outcome.error_as<FirmwareWriterError>(), "after send id: receive NACK");
    // With a retry time of 0 the refused line is not sent again and none of the other nine records
    // is tried, so the board sees a single write command.
    EXPECT_EQ(bus.link_board().commands.count(0x31), 1);
    EXPECT_TRUE(run_until([&] { return link->connected(); }, 10s));
}

TEST_F(FirmwareWriterOverLink, ABoardSilentForLessThanTheRetryTimeResumesAtTheFailedLine)
{
    SerialRig rig(*this, bus);
    auto &[pty, device, link, bootloader, writer] = rig;
    // Silent from the seventh write on, for less than the retry time.
    auto &board = bus.link_board();
    board.on_command = [&](SimulatedBootloaderBoard &b, std::uint8_t code) {
        // The test is for exactly the seventh write command, so the silence is not started again
        // once the count has moved on. It lasts 2.5 seconds, well inside the 15 seconds of retry
        // time given below.
        if (code == 0x31 && b.commands.count(0x31) == 7) {
            b.silent = true;
            QTimer::singleShot(2500ms, [&b] { b.silent = false; });
        }
    };
    const HexImage image = hex_image_at(0x0802, records(30));
    EXPECT_EQ(wait_value(writer.write_firmware_HEX(image, 15.0)), WRITE_SUCCESS_TEXT);
    EXPECT_EQ(board.read(0x08020000, 30 * 16), records(30).join());
    EXPECT_GT(board.commands.count(0x31), 30); // the failed line was written again
}

TEST_F(FirmwareWriterOverLink, AKilledWriterIsAFailureAndTheLinkComesBack)
{
    SerialRig rig(*this, bus);
    auto &[pty, device, link, bootloader, writer] = rig;
    bus.link_board().silent = true; // the writer sits waiting for answers
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        // A known process id only shows that the writer was started. Waiting for bytes at the
        // device as well makes sure that it has opened the port and is in the middle of the write
        // when it is killed.
        if (writer.last_pid() > 0 && !device.received.isEmpty()) {
            ::kill(pid_t(writer.last_pid()), SIGKILL);
            killer.stop();
        }
    });
    killer.start(20);
    // The retry time of 60 seconds keeps the writer trying, so it is the kill that ends it and not
    // its own error. SIGKILL leaves it no chance to send a final message.
    const auto outcome = wait_outcome(writer.write_firmware_HEX(hex_image_at(0x0802, records(5)), 60.0));
    EXPECT_EQ(outcome.error_as<FirmwareWriterError>(), "No response received");
    EXPECT_TRUE(run_until([&] { return link->connected(); }, 10s));
}

TEST_F(FirmwareWriterOverLink, AWriterThatCannotStartIsAFailureAndTheLinkComesBack)
{
    SerialRig rig(*this, bus);
    auto &[pty, device, link, bootloader, writer] = rig;
    // Replaces the path set in SetUp, after the rig has connected, so only the start of the writer
    // fails.
    FirmwareWriter::program = QStringLiteral("/nonexistent/HC_HUD");
    const auto outcome = wait_outcome(writer.write_firmware_HEX(hex_image_at(0x0802, records(5)), 0.0));
    EXPECT_EQ(outcome.error_as<FirmwareWriterError>(), "No response received");
    EXPECT_EQ(writer.last_pid(), 0);
    // Nothing reached the device, so the failure came before any byte of the write.
    EXPECT_TRUE(device.received.isEmpty());
    EXPECT_TRUE(run_until([&] { return link->connected(); }, 10s));
}

// The loop stays free for the whole write, from the writer child's start to its end after a
// kill: a click on the emergency stop (here the hold it takes) while the child starts is handled
// at once, and the loop never goes long without turning.
TEST_F(FirmwareWriterOverLink, TheEmergencyStopIsHandledWhileTheWriterChildStartsAndEnds)
{
    SerialRig rig(*this, bus);
    auto &[pty, device, link, bootloader, writer] = rig;
    bus.link_board().silent = true; // the writer sits waiting for answers until it is killed
    using Clock = std::chrono::steady_clock;
    // Empty until the first tick, so the time before the timer started is not counted as a gap.
    std::optional<Clock::time_point> last_tick;
    Clock::duration longest_gap{};
    bool clicked = false, killed = false;
    // Declared outside the handler so that the hold lasts beyond the tick that takes it and is
    // still there for the check at the end.
    HoldSwitch::Hold stop;
    QTimer loop_watch;
    QObject::connect(&loop_watch, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        // A call that blocked the loop would delay the next tick and show up here as a long gap;
        // an undisturbed loop gives about 10 ms.
        if (last_tick)
            longest_gap = std::max(longest_gap, now - *last_tick);
        last_tick = now;
        // The click is made on the first tick that sees a process id, which is while the child is
        // still starting up; the kill waits for its first bytes at the device.
        if (!clicked && writer.last_pid() > 0) {
            clicked = true;
            stop = sending_switch::hold_demands("emergency stop");
        }
        if (!killed && !device.received.isEmpty()) {
            killed = true;
            ::kill(pid_t(writer.last_pid()), SIGKILL);
        }
    });
    loop_watch.start(10);
    const auto outcome = wait_outcome(writer.write_firmware_HEX(hex_image_at(0x0802, records(5)), 60.0));
    // Stopped before the checks, so the longest gap covers the write alone.
    loop_watch.stop();
    EXPECT_EQ(outcome.error_as<FirmwareWriterError>(), "No response received");
    EXPECT_TRUE(clicked && killed);
    // Has to be checked before the release below, which gives the hold up so that it does not
    // outlast the test.
    EXPECT_TRUE(sending_switch::demand_holds().held()) << "the click was not handled";
    EXPECT_LT(longest_gap, 300ms) << "the loop stood still while the writer child started or ended";
    stop.release();
}

} // namespace
