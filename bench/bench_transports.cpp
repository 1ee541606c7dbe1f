// Device bytes through the transports to a byte callback: a UDP peer on 127.0.0.1, a
// pseudo-terminal standing in for a serial line, and the pipe between the station's two
// processes. Each iteration the far end sends one batch of frame-sized chunks and the event loop
// runs until all of them have reached the callback; the counters give chunks and bytes per second
// and how many bytes were lost (which must stay 0).
//
// The bytes are laid out as frames (64 bytes ending in a zero byte). To measure frames dispatched
// by the packet protocol later, replace ByteSink by a sink that feeds the protocol and counts its
// callbacks; the feeds stay as they are.
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/serial_connection.h"
#include "HC_Core/connections/udp_connection.h"
#include "pty_pair.h"
#include "qt_test_support.h"

#include <QEventLoop>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <chrono>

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
        QEventLoop events;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &events, &QEventLoop::quit);
        timeout.start(BATCH_TIMEOUT);
        loop = &events;
        target = wanted;
        events.exec();
        loop = nullptr;
        return bytes >= wanted;
    }
    qint64 chunks = 0;
    qint64 bytes = 0;
    QEventLoop *loop = nullptr;
    qint64 target = 0;
};

void report(benchmark::State &state, const ByteSink &sink, qint64 sent)
{
    state.SetBytesProcessed(sink.bytes);
    state.counters["chunks/s"] = benchmark::Counter(double(sink.chunks), benchmark::Counter::kIsRate);
    state.counters["lost_bytes"] = double(sent - sink.bytes);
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

    std::vector<QByteArray> frames;
    for (int i = 0; i < batch; ++i)
        frames.push_back(make_frame(i));
    qint64 sent = 0;
    for (auto _ : state) {
        const qint64 target = sink.bytes + qint64(batch) * FRAME_SIZE;
        for (const QByteArray &f : frames)
            device.writeDatagram(f, QHostAddress::LocalHost, station_port);
        sent += qint64(batch) * FRAME_SIZE;
        if (!sink.wait_for(target)) {
            state.SkipWithError("datagrams did not all arrive");
            break;
        }
    }
    report(state, sink, sent);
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
    qint64 sent = 0;
    for (auto _ : state) {
        const qint64 target = sink.bytes + qint64(burst.size());
        pty.write_device(burst);
        sent += qint64(burst.size());
        if (!sink.wait_for(target)) {
            state.SkipWithError("bytes did not all arrive");
            break;
        }
    }
    report(state, sink, sent);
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
    std::vector<QByteArray> frames;
    for (int i = 0; i < batch; ++i)
        frames.push_back(make_frame(i));
    qint64 sent = 0;
    for (auto _ : state) {
        const qint64 target = sink.bytes + qint64(batch) * FRAME_SIZE;
        for (const QByteArray &f : frames)
            host.send_bytes(f); // one write per device chunk, as the forwarder does
        sent += qint64(batch) * FRAME_SIZE;
        if (!sink.wait_for(target)) {
            state.SkipWithError("bytes did not all arrive");
            break;
        }
    }
    report(state, sink, sent);
}
BENCHMARK(BM_PipeToCallback)->Arg(16)->Arg(128)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
