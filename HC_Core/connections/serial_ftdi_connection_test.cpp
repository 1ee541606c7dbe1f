/*
 * Drives SerialFTDIConnection and its settings helpers against adapters held in memory, so
 * opening, reading, loss and reopening run without hardware. The connection from make() gets a
 * backend and a port lister that both look at one FakeBus, and each device the backend opens acts
 * on the bus entry with its serial number. Tests change that bus while the reader thread may be
 * waiting in FakeDevice::read(), so both sides take the bus mutex. Results that depend on the
 * reader thread or a reopen arrive later, so tests wait for them with run_until().
 */
#include "HC_Core/connections/serial_ftdi_connection.h"

#include "HC_Core/connections/ftdi_protocol.h"
#include "qt_test_support.h"
#include "transport_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// A bus of pretend FTDI adapters. Reads wait on a condition (as a driver read waits for the
// USB packet), so the transport's reader thread is exercised as with real hardware.
struct FakeBus {
    struct Adapter {
        bool plugged = true;
        bool fail_latency = false;
        QByteArray to_station;
        QByteArray from_station;
        // Stop bits and parity start at -1 because 0 is a real driver code for both (one stop bit,
        // no parity); a setting that was never applied can't pass for one.
        int baudrate = 0, bytesize = 0, stopbits = -1, parity = -1, latency = 0, read_timeout = 0;
        int opens = 0, closes = 0;
    };
    // Guards the adapters and the port list. It isn't recursive, so code that holds it must not
    // call the helpers below.
    std::mutex mutex;
    std::condition_variable data;
    // A map keeps references to its entries valid when others are added, which read() relies on:
    // it holds one across a wait that releases the mutex.
    std::map<QString, Adapter> adapters;
    // The port list: what the operating system shows.
    QList<SerialPortEntry> ports;

    // A serial number not yet on the bus is created here, already plugged in, because operator[]
    // builds a default Adapter.
    void device_sends(const QString &serial, const QByteArray &bytes)
    {
        std::lock_guard lock(mutex);
        adapters[serial].to_station += bytes;
        data.notify_all();
    }
    QByteArray station_sent(const QString &serial)
    {
        std::lock_guard lock(mutex);
        return adapters[serial].from_station;
    }
    // The entry itself stays, so its counters survive the loss. The notification wakes a waiting
    // read, which then returns -1 at once instead of after its time-out.
    void unplug(const QString &serial)
    {
        std::lock_guard lock(mutex);
        adapters[serial].plugged = false;
        ports.clear();
        data.notify_all();
    }
    // Returns a copy, so a test can check several fields of one moment without holding the lock.
    Adapter snapshot(const QString &serial)
    {
        std::lock_guard lock(mutex);
        return adapters[serial];
    }
};

class FakeDevice : public FtdiDevice {
public:
    FakeDevice(FakeBus &bus, QString serial) : bus_(bus), serial_(std::move(serial)) {}
    bool set_baud_rate(int b) override { return with([&](auto &a) { a.baudrate = b; }); }
    bool set_line_property(int bits, int stop, int parity) override
    {
        return with([&](auto &a) {
            a.bytesize = bits;
            a.stopbits = stop;
            a.parity = parity;
        });
    }
    bool set_latency_timer(int ms) override
    {
        // Doesn't go through with(), because the result here must follow fail_latency and not
        // whether the adapter is plugged in.
        std::lock_guard lock(bus_.mutex);
        auto &a = bus_.adapters[serial_];
        a.latency = ms;
        return !a.fail_latency;
    }
    bool set_timeouts(int read_ms, int) override { return with([&](auto &a) { a.read_timeout = read_ms; }); }
    int read(char *buffer, int size) override
    {
        std::unique_lock lock(bus_.mutex);
        auto &a = bus_.adapters[serial_];
        // The wait releases the mutex, so device_sends() and unplug() can get in. If 2 ms pass
        // with no data, n below is 0, which means "nothing yet" and not an error.
        bus_.data.wait_for(lock, 2ms, [&] { return !a.to_station.isEmpty() || !a.plugged; });
        // Tested before the buffer, so bytes still queued when the adapter is pulled are not
        // delivered.
        if (!a.plugged)
            return -1;
        // Takes what fits and leaves the rest: with 3 bytes queued and a size of 2, this read
        // returns 2 and the next one returns 1.
        const int n = std::min<int>(size, int(a.to_station.size()));
        memcpy(buffer, a.to_station.constData(), size_t(n));
        a.to_station.remove(0, n);
        return n;
    }
    int write(const char *data, int size) override
    {
        std::lock_guard lock(bus_.mutex);
        auto &a = bus_.adapters[serial_];
        if (!a.plugged)
            return -1;
        a.from_station.append(data, size);
        return size;
    }
    bool close() override { return with([&](auto &a) { ++a.closes; }); }
    QString error_string() const override { return QStringLiteral("device unavailable"); }

private:
    // Applies the change under the lock and reports whether the adapter is plugged in, so a setter
    // fails once it is gone. The change is recorded either way, which lets close() count even
    // after an unplug.
    template <typename F>
    bool with(F f)
    {
        std::lock_guard lock(bus_.mutex);
        auto &a = bus_.adapters[serial_];
        f(a);
        return a.plugged;
    }
    FakeBus &bus_;
    QString serial_;
};

class FakeBackend : public FtdiBackend {
public:
    explicit FakeBackend(FakeBus &bus, std::optional<int> fixed_rate = std::nullopt) : bus_(bus), fixed_(fixed_rate) {}
    QString name() const override { return QStringLiteral("fake"); }
    std::optional<QStringList> list_adapters(QString *) override
    {
        std::lock_guard lock(bus_.mutex);
        QStringList serials;
        for (const auto &[serial, a] : bus_.adapters)
            if (a.plugged)
                serials << serial;
        return serials;
    }
    std::unique_ptr<FtdiDevice> open(const QString &serial, QString *error) override
    {
        std::lock_guard lock(bus_.mutex);
        // Looked up with find(), since operator[] would create the missing adapter and the open
        // would succeed.
        auto it = bus_.adapters.find(serial);
        if (it == bus_.adapters.end() || !it->second.plugged) {
            *error = QStringLiteral("DEVICE_NOT_FOUND");
            return nullptr;
        }
        ++it->second.opens;
        return std::make_unique<FakeDevice>(bus_, serial);
    }
    std::optional<int> fixed_baud_rate() const override { return fixed_; }
    int read_timeout_ms() const override { return 2; }

private:
    FakeBus &bus_;
    std::optional<int> fixed_;
};

const QString SERIAL = QStringLiteral("A12345BC");
const QString PORT = QStringLiteral("/dev/ttyUSB0");

class FtdiTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
    void plug_in()
    {
        std::lock_guard lock(bus.mutex);
        bus.adapters[SERIAL].plugged = true;
        // The settings name the port by PORT, so this entry is matched by its location and not by
        // its name "ttyUSB0".
        bus.ports = {{"ttyUSB0", PORT, SERIAL, "FTDI"}};
    }
    std::unique_ptr<SerialFTDIConnection> make(FtdiSettings s = FtdiSettings{PORT}, std::optional<int> fixed = std::nullopt)
    {
        auto c = std::make_unique<SerialFTDIConnection>(s, std::make_shared<FakeBackend>(bus, fixed),
                                                        [this] {
                                                            // The returned list is copied before the lock is
                                                            // released, so the connection never reads the list
                                                            // while a test changes it.
                                                            std::lock_guard lock(bus.mutex);
                                                            return bus.ports;
                                                        });
        // Short enough for reopen attempts to fall within the 50 ms that some tests let pass.
        c->reconnect_period = 20ms;
        return c;
    }
    // Devices and backends keep references to this bus. It outlives them because each test's
    // connection is a local, destroyed before the fixture.
    FakeBus bus;
};

} // namespace

TEST(FtdiSettingsTest, SerialPortFormBecomesDriverCodes)
{
    struct Case {
        QVariantList params;
        std::optional<FtdiSettings> expected;
    };
    // Expected fields run port, baud rate, byte size, parity, stop bits. For "N", 1 both last
    // codes become 0, while the numbers 2, 0 pass unchanged. Byte size 9, parity "X" or an empty
    // port rejects the whole list; no default steps in.
    const Case cases[] = {
        {{"COM7"}, FtdiSettings{"COM7", 115200, 8, 2, 0}}, // default: even parity, one stop bit
        {{"COM7", 57600, 8, "N", 1}, FtdiSettings{"COM7", 57600, 8, 0, 0}},
        {{"COM7", 9600, 7, "E", 2}, FtdiSettings{"COM7", 9600, 7, 2, 2}},
        {{"COM7", 9600, 8, "O", 1}, FtdiSettings{"COM7", 9600, 8, 1, 0}},
        {{"COM7", 9600, 8, "M", 1}, FtdiSettings{"COM7", 9600, 8, 3, 0}},
        {{"COM7", 9600, 8, "s", 1}, FtdiSettings{"COM7", 9600, 8, 4, 0}},
        {{"COM7", 9600, 8, 2, 0}, FtdiSettings{"COM7", 9600, 8, 2, 0}}, // driver codes pass
        {{"COM7", 9600, 9}, std::nullopt},
        {{"COM7", 9600, 8, "X"}, std::nullopt},
        {{""}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FtdiSettings::from_params(c.params), c.expected) << c.params.size();
}

TEST(FtdiSettingsTest, AdapterIsFoundByTheUsbSerialNumberOfItsPort)
{
    EXPECT_EQ(usb_serial_from_hardware_id("USB VID:PID=0403:6001 SER=A12345BCA"), "A12345BC");
    // The serial number ends at the space, so the location that follows doesn't become part of it.
    EXPECT_EQ(usb_serial_from_hardware_id("USB VID:PID=0403:6001 SER=A12345BCA LOCATION=1-2"), "A12345BC");
    EXPECT_EQ(usb_serial_from_hardware_id("PCI\\VEN_8086"), "");

    const QList<SerialPortEntry> ports = {{"COM3", "\\\\.\\COM3", "", ""}, {"COM7", "\\\\.\\COM7", "A12345BCA", "FTDI"}};
    ASSERT_TRUE(get_serial_device_matching_port(ports, "COM7"));
    EXPECT_EQ(get_serial_device_matching_port(ports, "\\\\.\\COM7")->name, "COM7");
    EXPECT_FALSE(get_serial_device_matching_port(ports, "COM9"));

    const QStringList adapters = {"FT0000", "A12345BC"};
    EXPECT_EQ(get_libftdi_device_number(adapters, "A12345BC"), 1);
    EXPECT_EQ(get_libftdi_device_number(adapters, "A12345BCA"), 1); // channel letter appended
    // Only the port's number may be the longer one; a mere beginning of an adapter's number is no
    // match.
    EXPECT_EQ(get_libftdi_device_number(adapters, "A12345"), std::nullopt);
    EXPECT_EQ(get_libftdi_device_number(adapters, ""), std::nullopt);
}

TEST_F(FtdiTest, OpensConfiguresAndCarriesBytesThroughTheReaderThread)
{
    plug_in();
    auto ftdi = make(FtdiSettings{PORT, 57600, 8, 2, 0});
    TransportWatcher w(*ftdi);
    EXPECT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);
    EXPECT_TRUE(ftdi->connected());
    EXPECT_EQ(w.states, std::vector<bool>{true});
    const auto a = bus.snapshot(SERIAL);
    EXPECT_EQ(a.baudrate, 57600);
    EXPECT_EQ(a.bytesize, 8);
    EXPECT_EQ(a.parity, 2); // "E" configures even parity
    EXPECT_EQ(a.stopbits, 0);
    EXPECT_EQ(a.latency, FTDI_LATENCY_TIMER);

    // The explicit length keeps the final zero byte, which a plain string literal would lose as
    // its terminator.
    bus.device_sends(SERIAL, QByteArray("\x01\x02\x00", 3));
    ASSERT_TRUE(run_until([&] { return w.bytes.size() == 3; }));
    ftdi->send_bytes("cmd");
    EXPECT_EQ(bus.station_sent(SERIAL), "cmd");

    EXPECT_EQ(QCoro::waitFor(ftdi->connect()), std::nullopt); // already connected: logged, nothing done
    EXPECT_EQ(w.states, std::vector<bool>{true});
}

TEST_F(FtdiTest, DriverThatRunsAtOneRateIgnoresTheConfiguredRate)
{
    plug_in();
    // The two rates differ on purpose: the adapter must end up at the backend's 115200 and not at
    // 57600.
    auto ftdi = make(FtdiSettings{PORT, 57600}, /*fixed=*/115200);
    ASSERT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);
    EXPECT_EQ(bus.snapshot(SERIAL).baudrate, 115200);
}

TEST_F(FtdiTest, UnpluggedAdapterIsReportedLostAndReopenedWhenBack)
{
    plug_in();
    auto ftdi = make();
    TransportWatcher w(*ftdi);
    ASSERT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);

    bus.unplug(SERIAL); // the port also leaves the port list
    // The second state is the loss, after the true from connecting.
    ASSERT_TRUE(run_until([&] { return w.states.size() == 2; }));
    EXPECT_EQ(w.states.back(), false);
    EXPECT_FALSE(ftdi->connected());
    EXPECT_TRUE(run_until([&] { return FtdiProtocol::running_readers() == 0; }));
    QByteArray late;
    // Added while the adapter is gone, and expected to receive bytes after the reopen: callbacks
    // belong to the connection, not to the device that was lost.
    ftdi->add_bytes_callback([&](const QByteArray &b) { late += b; });
    run_for(50ms);

    {
        // Back, but the port list does not show it (the driver holds it): the serial number
        // remembered from before still finds it.
        std::lock_guard lock(bus.mutex);
        bus.adapters[SERIAL].plugged = true;
    }
    ASSERT_TRUE(run_until([&] { return w.states.size() == 3; }));
    EXPECT_EQ(w.states.back(), true);
    bus.device_sends(SERIAL, "again");
    ASSERT_TRUE(run_until([&] { return late == "again"; }));
}

TEST_F(FtdiTest, AdapterPluggedInAfterStartIsFound)
{
    auto ftdi = make();
    TransportWatcher w(*ftdi);
    // No value means this attempt found no adapter, yet the search goes on, so the second
    // connect() below reports ALREADY_CONNECTING.
    EXPECT_EQ(QCoro::waitFor(ftdi->connect()), std::nullopt);
    EXPECT_TRUE(ftdi->connecting());
    EXPECT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::ALREADY_CONNECTING);
    run_for(50ms);
    plug_in();
    ASSERT_TRUE(run_until([&] { return ftdi->connected(); }));
    // Failed attempts must not report a state; only the successful open does.
    EXPECT_EQ(w.states, std::vector<bool>{true});
}

TEST_F(FtdiTest, DisconnectLeavesNoReaderAndReopeningStartsExactlyOne)
{
    plug_in();
    auto ftdi = make();
    ASSERT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);
    EXPECT_EQ(FtdiProtocol::running_readers(), 1);
    ftdi->disconnect();
    // Checked without waiting, so disconnect() must have ended the reader by the time it returns.
    EXPECT_EQ(FtdiProtocol::running_readers(), 0);
    EXPECT_EQ(bus.snapshot(SERIAL).closes, 1);
    ASSERT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);
    EXPECT_TRUE(run_until([&] { return FtdiProtocol::running_readers() == 1; }));
    // run_until() stops as soon as the count is 1, so this extra time lets a surplus reader show
    // itself.
    run_for(10ms);
    EXPECT_EQ(FtdiProtocol::running_readers(), 1);
}

TEST_F(FtdiTest, ReconfigureKeepsAnOpenAdapterForEqualSettingsAndReopensForANewRate)
{
    plug_in();
    auto ftdi = make(FtdiSettings{PORT, 115200, 8, 0, 0});
    TransportWatcher w(*ftdi);
    ASSERT_EQ(QCoro::waitFor(ftdi->connect()), ConnectResult::FTDI_OPENED);
    EXPECT_TRUE(ftdi->reconfigure(QVariantList{PORT, 115200, 8, "N", 1})); // same, in serial-port form
    // Time for an unwanted reopen to happen before the counters are checked.
    run_for(20ms);
    EXPECT_EQ(bus.snapshot(SERIAL).opens, 1);
    EXPECT_EQ(w.states, std::vector<bool>{true});

    EXPECT_TRUE(ftdi->reconfigure(QVariantList{PORT, 57600, 8, "N", 1}));
    ASSERT_TRUE(run_until([&] { return w.states.size() == 3; }));
    // A changed rate is seen from outside as a loss followed by a new connection.
    EXPECT_EQ(w.states, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(bus.snapshot(SERIAL).baudrate, 57600);
    EXPECT_EQ(bus.snapshot(SERIAL).opens, 2);
}

TEST_F(FtdiTest, HalfOpenedAdapterIsClosedAndRetried)
{
    plug_in();
    {
        std::lock_guard lock(bus.mutex);
        bus.adapters[SERIAL].fail_latency = true;
    }
    auto ftdi = make();
    EXPECT_EQ(QCoro::waitFor(ftdi->connect()), std::nullopt);
    // The open itself succeeded and only the latency timer failed, so the device has to be closed
    // before the retry. The event loop hasn't run since connect(), so exactly one close is
    // expected.
    EXPECT_EQ(bus.snapshot(SERIAL).closes, 1);
    {
        std::lock_guard lock(bus.mutex);
        bus.adapters[SERIAL].fail_latency = false;
    }
    // No second connect() is made; the connection's own retry has to succeed.
    ASSERT_TRUE(run_until([&] { return ftdi->connected(); }));
}

TEST_F(FtdiTest, FirmwareWriterUseWithoutEventLoop)
{
    auto ftdi = make();
    EXPECT_EQ(ftdi->connect_no_async(), std::nullopt); // nothing matches the port
    plug_in();
    EXPECT_EQ(ftdi->connect_no_async(), ConnectResult::FTDI_OPENED);
    // With no reader thread taking the bytes, read_bytes() below gets them straight from the
    // adapter.
    EXPECT_EQ(FtdiProtocol::running_readers(), 0);
    ftdi->send_bytes("\x7f");
    EXPECT_EQ(bus.station_sent(SERIAL), "\x7f");
    bus.device_sends(SERIAL, "\x79");
    EXPECT_EQ(ftdi->read_bytes(), "\x79");
    EXPECT_EQ(ftdi->read_bytes(), QByteArray()); // nothing more: empty after the read time-out
    ftdi->disconnect();
    // disconnect() also closes an adapter opened without the event loop.
    EXPECT_EQ(bus.snapshot(SERIAL).closes, 1);
}

TEST(FtdiBackendTest, LibftdiIsTheLinuxBackend)
{
#if defined(__linux__)
    auto backend = make_default_ftdi_backend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->name(), "libftdi");
    // A fixed rate here means the configured baud rate has no effect with this backend.
    EXPECT_EQ(backend->fixed_baud_rate(), 115200);
    QString error;
    // No adapter on a test machine; the call must still come back (a list or a driver error).
    const auto adapters = backend->list_adapters(&error);
    EXPECT_TRUE(adapters || !error.isEmpty());
#endif
}
