// Device bytes through the transports to a byte callback: a UDP peer on 127.0.0.1, a
// pseudo-terminal standing in for a serial line, and the pipe between the station's two
// processes. Each iteration the far end sends one batch of frame-sized chunks and the event loop
// runs until all of them have reached the callback; the counters give chunks and bytes per second
// and how many bytes were lost (which must stay 0).
//
// The bytes are laid out as frames (64 bytes ending in a zero byte).
//
// The *ToProtocol benchmarks feed real device frames on through a ZVLPacketProtocol and count
// the frames its callbacks get (frames/s) and the frames that never arrived (lost_frames, which
// must stay 0). The paced ones model a device that streams on its own clock: a thread sends at a
// fixed rate (100,000 frames/s over UDP; 1 Mbaud = 100,000 bytes/s on the pseudo-terminal) while
// the protocol runs on the main thread's event loop, as in the connection server.
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/serial_connection.h"
#include "HC_Core/connections/udp_connection.h"
#include "HC_Core/packetid.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "pty_pair.h"
#include "qt_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUdpSocket>
#include "checked_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int FRAME_SIZE = 64;
constexpr auto BATCH_TIMEOUT = 5s;

QByteArray make_frame(int i)
{
    QByteArray frame(FRAME_SIZE, '\0');
    for (int k = 0; k < FRAME_SIZE - 1; ++k)
        frame[k] = char(1 + (i + k) % 255); // never zero inside, zero at the end
    return frame;
}

// Runs an event loop until it is quit through `loop` (from a callback) or `limit` has passed.
void run_events(QEventLoop *&loop, std::chrono::milliseconds limit)
{
    QEventLoop events;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &events, &QEventLoop::quit);
    timeout.start(limit);
    loop = &events;
    events.exec();
    loop = nullptr;
}

// Counts what reaches the transport's byte callback, and ends the wait for a batch from inside
// the callback, so the harness itself never polls.
struct ByteSink {
    explicit ByteSink(ConnectionBase &connection)
    {
        connection.add_bytes_callback([this](const QByteArray &chunk) {
            ++chunks;
            bytes += chunk.size();
            if (loop && bytes >= target)
                loop->quit();
        });
    }
    // Runs the event loop until `wanted` bytes in all have arrived; false on time-out.
    bool wait_for(qint64 wanted)
    {
        if (bytes >= wanted)
            return true;
        target = wanted;
        run_events(loop, BATCH_TIMEOUT);
        return bytes >= wanted;
    }
    qint64 chunks = 0;
    qint64 bytes = 0;
    QEventLoop *loop = nullptr;
    qint64 target = 0;
};

// Each iteration send_batch() has the far end send `batch_bytes`, and the loop runs until they have all
// reached the sink.
template <typename SendFn>
void run_batches(benchmark::State &state, ByteSink &sink, qint64 batch_bytes, const char *lost, SendFn send_batch)
{
    qint64 sent = 0;
    for (auto _ : state) {
        const qint64 target = sink.bytes + batch_bytes;
        send_batch();
        sent += batch_bytes;
        if (!sink.wait_for(target)) {
            state.SkipWithError(lost);
            break;
        }
    }
    state.SetBytesProcessed(sink.bytes);
    state.counters["chunks/s"] = benchmark::Counter(double(sink.chunks), benchmark::Counter::kIsRate);
    state.counters["lost_bytes"] = double(sent - sink.bytes);
}

std::vector<QByteArray> frames_of_batch(int batch)
{
    std::vector<QByteArray> frames;
    for (int i = 0; i < batch; ++i)
        frames.push_back(make_frame(i));
    return frames;
}

void BM_UdpToCallback(benchmark::State &state)
{
    qt_test_app();
    const int batch = int(state.range(0));
    QUdpSocket device;
    device.bind(QHostAddress::LocalHost, 0);
    UDPConnection udp(SocketSettings{"127.0.0.1", device.localPort()});
    ByteSink sink(udp);
    if (QCoro::waitFor(udp.connect()) != ConnectResult::CONNECTED) {
        state.SkipWithError("UDP transport did not open");
        return;
    }
    // Learn the station's port from its first datagram, as a device would.
    udp.send_bytes("hello");
    run_until([&] { return device.hasPendingDatagrams(); }, BATCH_TIMEOUT);
    QHostAddress station;
    quint16 station_port = 0;
    QByteArray first(16, '\0');
    device.readDatagram(first.data(), first.size(), &station, &station_port);

    const std::vector<QByteArray> frames = frames_of_batch(batch);
    run_batches(state, sink, qint64(batch) * FRAME_SIZE, "datagrams did not all arrive", [&] {
        for (const QByteArray &f : frames)
            device.writeDatagram(f, QHostAddress::LocalHost, station_port);
    });
}
BENCHMARK(BM_UdpToCallback)->Arg(16)->Arg(128)->UseRealTime();

void BM_PtyToCallback(benchmark::State &state)
{
    qt_test_app();
    const int batch = int(state.range(0));
    PtyPair pty;
    SerialConnection serial(SerialSettings{pty.port_name()});
    ByteSink sink(serial);
    if (!pty.ok() || QCoro::waitFor(serial.connect()) != ConnectResult::CONNECTED) {
        state.SkipWithError("serial transport did not open");
        return;
    }
    std::string burst;
    for (int i = 0; i < batch; ++i)
        burst += make_frame(i).toStdString();
    run_batches(state, sink, qint64(burst.size()), "bytes did not all arrive", [&] { pty.write_device(burst); });
}
BENCHMARK(BM_PtyToCallback)->Arg(16)->Arg(64)->UseRealTime();

void BM_PipeToCallback(benchmark::State &state)
{
    qt_test_app();
    const int batch = int(state.range(0));
    PipeConnection host(PipeHost::create());
    PipeConnection client(host.reference());
    ByteSink sink(client);
    auto waiting = host.connect();
    QCoro::waitFor(client.connect());
    QCoro::waitFor(std::move(waiting));
    if (!host.connected() || !client.connected()) {
        state.SkipWithError("pipe did not connect");
        return;
    }
    const std::vector<QByteArray> frames = frames_of_batch(batch);
    run_batches(state, sink, qint64(batch) * FRAME_SIZE, "bytes did not all arrive", [&] {
        for (const QByteArray &f : frames)
            host.send_bytes(f); // one write per device chunk, as the forwarder does
    });
}
BENCHMARK(BM_PipeToCallback)->Arg(16)->Arg(128)->UseRealTime();


// ---- through the packet protocol

constexpr int DEVICE = 3;
constexpr int PACKET = int(PacketID::DEVICE_ID_FOR_SERIAL_NUMBER); // an integer packet
using Clock = std::chrono::steady_clock;

// A device frame numbered in its payload, so gaps show.
QByteArray numbered_frame(uint32_t seq)
{
    const char payload[4] = {char(seq), char(seq >> 8), char(seq >> 16), char(seq >> 24)};
    return zvl_packet_functions::encode_zvl_packet(DEVICE, PACKET, QByteArray(payload, 4));
}

// A protocol on the transport and a callback that counts what it dispatches.
struct FrameSink {
    explicit FrameSink(ConnectionBase &connection) : protocol(&connection)
    {
        protocol.add_packet_callback(DEVICE, PACKET, [this](int, int, const PacketValue &v) {
            const auto &b = v.as_ints();
            const uint32_t seq = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            if (seq != next)
                ++gaps;
            next = seq + 1;
            last = Clock::now();
            if (frames++ == 0)
                first = last;
            if (loop && frames >= target)
                loop->quit();
        });
    }
    // Runs the event loop until `wanted` frames in all have been dispatched, or nothing came for
    // `quiet`; false then.
    bool wait_for(uint64_t wanted, std::chrono::milliseconds quiet = std::chrono::milliseconds(BATCH_TIMEOUT))
    {
        while (frames < wanted) {
            const uint64_t before = frames;
            target = wanted;
            run_events(loop, quiet);
            if (frames == before)
                return false;
        }
        return true;
    }
    double frames_per_second() const
    {
        const double span = std::chrono::duration<double>(last - first).count();
        return frames > 1 && span > 0 ? double(frames - 1) / span : 0.0;
    }

    ZVLPacketProtocol protocol;
    uint64_t frames = 0;
    uint64_t gaps = 0;
    uint32_t next = 0;
    Clock::time_point first, last;
    QEventLoop *loop = nullptr;
    uint64_t target = 0;
};

void report_frames(benchmark::State &state, const FrameSink &sink, uint64_t sent, double device_rate = 0)
{
    state.counters["frames/s"] = sink.frames_per_second();
    state.counters["lost_frames"] = double(sent - std::min(sent, sink.frames));
    state.counters["out_of_order"] = double(sink.gaps);
    if (device_rate > 0)
        state.counters["device_frames/s"] = device_rate;
}

void setup_protocol_bench()
{
    qt_test_app();
    use_built_codec_library();
}

// A device socket on 127.0.0.1 in plain system calls (usable from its own thread), and the
// station's address, learnt from the first datagram the station sends.
struct UdpDevice {
    UdpDevice()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UdpDevice() { ::close(fd); }
    bool learn_station(ConnectionBase &udp)
    {
        udp.send_bytes("hello");
        char buf[16];
        station_len = sizeof station;
        return ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&station), &station_len) > 0;
    }
    void send(const QByteArray &bytes) const
    {
        ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr *>(&station),
                 station_len);
    }
    int fd = -1;
    quint16 port = 0;
    sockaddr_in station{};
    socklen_t station_len = 0;
};

// Sends `count` numbered frames at `rate` frames per second, `per_write` frames per write; gives
// the rate it kept.
template <typename WriteFn>
double paced_send(uint64_t count, double rate, int per_write, WriteFn write_fn)
{
    const auto start = Clock::now();
    for (uint64_t seq = 0; seq < count;) {
        QByteArray chunk;
        for (int i = 0; i < per_write && seq < count; ++i, ++seq)
            chunk += numbered_frame(uint32_t(seq));
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(seq) / rate));
        while (Clock::now() < due)
            std::this_thread::yield();
        write_fn(chunk);
    }
    return double(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Open loop: a thread streams `count` frames at `rate` while the protocol takes them on this thread.
template <typename WriteFn>
void run_paced(benchmark::State &state, FrameSink &sink, uint64_t count, double rate, int per_write, WriteFn write_fn)
{
    double kept = 0;
    for (auto _ : state) {
        std::thread streamer([&] { kept = paced_send(count, rate, per_write, write_fn); });
        sink.wait_for(count, std::chrono::milliseconds(300));
        streamer.join();
    }
    report_frames(state, sink, count, kept);
}

// Closed loop: each iteration send_frames(first, batch) has the device send the frames numbered
// from first, and the loop runs until the protocol has them all.
template <typename SendFn>
void run_frame_batches(benchmark::State &state, FrameSink &sink, int batch, SendFn send_frames)
{
    uint64_t sent = 0;
    for (auto _ : state) {
        send_frames(sent, batch);
        sent += uint64_t(batch);
        if (!sink.wait_for(sent, std::chrono::milliseconds(500)))
            break;
    }
    report_frames(state, sink, sent);
}

// Closed loop: a batch of datagrams, one frame each, then wait until the protocol has them all.
void BM_UdpToProtocol(benchmark::State &state)
{
    setup_protocol_bench();
    const int batch = int(state.range(0));
    UdpDevice device;
    UDPConnection udp(SocketSettings{"127.0.0.1", device.port});
    if (QCoro::waitFor(udp.connect()) != ConnectResult::CONNECTED || !device.learn_station(udp)) {
        state.SkipWithError("UDP transport did not open");
        return;
    }
    FrameSink sink(udp);
    run_frame_batches(state, sink, batch, [&](uint64_t first, int n) {
        for (int i = 0; i < n; ++i)
            device.send(numbered_frame(uint32_t(first + uint64_t(i))));
    });
}
BENCHMARK(BM_UdpToProtocol)->Arg(16)->Arg(128)->UseRealTime();

// Open loop: the device streams one frame per datagram at a fixed rate for two seconds.
void BM_UdpPacedToProtocol(benchmark::State &state)
{
    setup_protocol_bench();
    const double rate = double(state.range(0));
    const int per_datagram = int(state.range(1));
    UdpDevice device;
    UDPConnection udp(SocketSettings{"127.0.0.1", device.port});
    if (QCoro::waitFor(udp.connect()) != ConnectResult::CONNECTED || !device.learn_station(udp)) {
        state.SkipWithError("UDP transport did not open");
        return;
    }
    FrameSink sink(udp);
    run_paced(state, sink, uint64_t(rate * 2.0), rate, per_datagram, [&](const QByteArray &b) { device.send(b); });
}
BENCHMARK(BM_UdpPacedToProtocol)->Args({100000, 1})->Args({100000, 8})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Closed loop over the pseudo-terminal: a burst of frames, then wait for all of them.
void BM_PtyToProtocol(benchmark::State &state)
{
    setup_protocol_bench();
    const int batch = int(state.range(0));
    PtyPair pty;
    SerialConnection serial(SerialSettings{pty.port_name()});
    if (!pty.ok() || QCoro::waitFor(serial.connect()) != ConnectResult::CONNECTED) {
        state.SkipWithError("serial transport did not open");
        return;
    }
    FrameSink sink(serial);
    run_frame_batches(state, sink, batch, [&](uint64_t first, int n) {
        std::string burst;
        for (int i = 0; i < n; ++i)
            burst += numbered_frame(uint32_t(first + uint64_t(i))).toStdString();
        pty.write_device(burst);
    });
}
BENCHMARK(BM_PtyToProtocol)->Arg(64)->Arg(512)->UseRealTime();

// Open loop at a serial line's byte rate for two seconds, written a millisecond of line time at
// a time as a UART driver hands it over.
void BM_PtyPacedToProtocol(benchmark::State &state)
{
    setup_protocol_bench();
    const double bytes_per_second = double(state.range(0));
    PtyPair pty;
    SerialConnection serial(SerialSettings{pty.port_name(), 1000000});
    if (!pty.ok() || QCoro::waitFor(serial.connect()) != ConnectResult::CONNECTED) {
        state.SkipWithError("serial transport did not open");
        return;
    }
    FrameSink sink(serial);
    const double rate = bytes_per_second / double(numbered_frame(0).size());
    run_paced(state, sink, uint64_t(rate * 2.0), rate, std::max(1, int(rate / 1000)),
              [&](const QByteArray &b) { pty.write_device(b.toStdString()); });
    state.counters["bytes/s"] = sink.frames_per_second() * double(numbered_frame(0).size());
}
// 1 Mbaud with a start and a stop bit per byte.
BENCHMARK(BM_PtyPacedToProtocol)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

HC_CHECKED_BENCHMARK_MAIN()
