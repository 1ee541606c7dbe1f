// The whole device link with the real connection server: a request made on the GUI side goes as
// an instruction to the server (the program started in its connection-server role), from there
// to a device on a UDP socket on 127.0.0.1, and the device's reply comes back through the
// server's data channel to a packet callback on the GUI side.
//
// Prints the round-trip latency (p50, p99) over many requests, and the frames per second that one
// device streaming frames gets to the GUI-side callback, with the number of frames lost (which
// must be 0). Targets: p50 < 1 ms, p99 < 5 ms, >= 20,000 frames/s.
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/sending_switch.h"
#include "built_codec_library.h"
#include "link_test_support.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int POSITION = static_cast<int>(PacketID::POSITION);
constexpr int REQUEST = static_cast<int>(PacketID::REQUEST);
constexpr int ROUND_TRIPS = 5000;
constexpr int STREAM_FRAMES = 200000;
constexpr int FRAMES_PER_DATAGRAM = 16;
constexpr int WINDOW = 2048; // frames in flight at most

// Runs the loop until `done` or the time-out; the callbacks quit it.
bool wait(QEventLoop &loop, const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    QTimer t;
    t.setSingleShot(true);
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    t.start(timeout);
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    use_built_codec_library();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../HC_HUD");
    QString error;
    auto server = hc_hud::ConnectionServerProcess::start(program, &error);
    if (!server) {
        std::fprintf(stderr, "could not start %s: %s\n", qPrintable(program), qPrintable(error));
        return 1;
    }
    sending_switch::install_plain(true);
    ConnectionClient client(std::make_unique<PipeConnection>(server->take_instruction_pipe()));
    UdpDevice device;

    auto created = run_task(client.create_connection());
    if (!created.value) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    DeviceConnection *c = *created.value;
    if (!run_task(c->set_type(CommType::UDP, QCborArray{"127.0.0.1", device.port()})).value ||
        !run_task(c->start()).value) {
        std::fprintf(stderr, "could not set up the UDP link\n");
        return 1;
    }
    QEventLoop loop;
    if (!wait(loop, [&] { return c->connected(); }, 5s)) {
        std::fprintf(stderr, "the link did not connect\n");
        return 1;
    }

    // Round trips.
    int replies = 0;
    const auto token = c->add_packet_callback(3, POSITION, [&](int, int, const PacketValue &) {
        ++replies;
        loop.quit();
    });
    std::vector<double> us;
    us.reserve(ROUND_TRIPS);
    for (int i = 0; i < ROUND_TRIPS + 100; ++i) {
        const int before = replies;
        const auto t0 = Clock::now();
        c->send(3, REQUEST, PacketValue::ints({POSITION}));
        if (!wait(loop, [&] { return replies > before; }, 1s)) {
            std::fprintf(stderr, "request %d got no reply\n", i);
            return 1;
        }
        if (i >= 100) // warm-up first
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    c->remove_packet_callback(token);
    std::sort(us.begin(), us.end());
    const double p50 = us[us.size() / 2];
    const double p99 = us[us.size() * 99 / 100];
    std::printf("round trip GUI request -> server -> UDP device -> GUI callback, %d requests:\n", ROUND_TRIPS);
    std::printf("  p50 %.0f us   p99 %.0f us   max %.0f us   (targets: p50 < 1000 us, p99 < 5000 us)\n", p50, p99,
                us.back());

    // Streaming: the device sends numbered frames as fast as the window lets it.
    int received = 0;
    int out_of_order = 0;
    int sent = 0;
    c->add_packet_callback(5, POSITION, [&](int, int, const PacketValue &v) {
        if (int(v.as_floats().at(0)) != received)
            ++out_of_order;
        ++received;
        if (received == STREAM_FRAMES)
            loop.quit();
    });
    auto pump = [&] {
        while (sent < STREAM_FRAMES && sent - received < WINDOW - FRAMES_PER_DATAGRAM) {
            QByteArray datagram;
            for (int k = 0; k < FRAMES_PER_DATAGRAM && sent < STREAM_FRAMES; ++k, ++sent)
                datagram += zvl_protocol::encode_packet(5, POSITION, float_payload({float(sent)}));
            device.send(datagram);
        }
    };
    QTimer pacer; // refills the window from the loop
    QObject::connect(&pacer, &QTimer::timeout, pump);
    pacer.start(0);
    const auto t0 = Clock::now();
    wait(loop, [&] { return received >= STREAM_FRAMES; }, 60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    pacer.stop();
    std::printf("device -> GUI callback, %d frames in datagrams of %d:\n", STREAM_FRAMES, FRAMES_PER_DATAGRAM);
    std::printf("  %.0f frames/s   lost %d   out of order %d   (target: >= 20000 frames/s, none lost)\n",
                received / seconds, STREAM_FRAMES - received, out_of_order);
    return received == STREAM_FRAMES && out_of_order == 0 && p50 < 1000 && p99 < 5000 && received / seconds >= 20000
               ? 0
               : 2;
}
