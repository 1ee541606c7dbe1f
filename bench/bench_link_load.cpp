// Load of the device link at station scale: 8 connections, each to a simulated bus of 8 joints
// behind a UDP socket on 127.0.0.1, through the real connection server process. Every joint's
// POSITION is polled by heartbeat at 10 Hz, and a 20 Hz control stream sends a VELOCITY demand to
// every joint through send_control, while the connection manager's loop runs.
// Prints the CPU time per second of this (GUI-side) process and of the server, the control-send
// jitter and the heartbeat replies received.
//
// The simulated buses run in a child process of their own (this program with --devices), so
// their work is counted in neither figure.
#include "built_codec_library.h"
#include "HC_Core/commconnection.h"
#include "bench_server.h"
#include "load_measures.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int CONNECTIONS = 8;
constexpr int DEVICES = 8;
// Asked for each joint, so the full load is 8 connections x 8 joints x 10 Hz = 640 replies a
// second.
constexpr double HEARTBEAT_HZ = 10.0;
constexpr int CONTROL_PERIOD_MS = 50;
constexpr int MEASURE_SECONDS = 10;
constexpr int WARMUP_MS = 2000;
constexpr int POSITION = static_cast<int>(PacketID::POSITION);
constexpr int VELOCITY = static_cast<int>(PacketID::VELOCITY);

// One simulated bus on a UDP socket.
class SimulatedBus {
public:
    // The joints get consecutive ids from first_id: with 1 and DEVICES at 8 they are 1 to 8.
    // Binding to port 0 lets the system pick a free port, which port() then reports.
    explicit SimulatedBus(int first_id)
    {
        socket_.bind(QHostAddress::LocalHost, 0);
        for (int i = 0; i < DEVICES; ++i) {
            SimulatedJointSpec joint_def;
            joint_def.device_id = first_id + i;
            joint_def.max_position = 3.0;
            joint_def.min_position = -3.0;
            // A joint's output is only gathered in out_ here. It leaves when read() next handles a
            // datagram, so what a joint emits at any other time waits for that. The callback holds
            // this, so the bus must stay at one address, which run_devices() ensures with
            // unique_ptr.
            joints_.push_back(std::make_unique<SimulatorJoint>(
                joint_def, [this](int d, int p, const PacketValue &v) { out_ += encode(d, p, v); }));
        }
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { read(); });
    }
    quint16 port() const { return socket_.localPort(); }
    void step()
    {
        for (auto &j : joints_)
            j->step();
    }

private:
    static QByteArray encode(int d, int p, const PacketValue &v)
    {
        return zvl_protocol::encode_packet(d, p, zvl_packet_values::encode_value(p, v));
    }
    // Drains the socket completely on each signal, since several datagrams may be waiting. For
    // each one it splits the frames, decodes them, offers them to the joints and sends back what
    // they emitted.
    void read()
    {
        while (socket_.hasPendingDatagrams()) {
            QByteArray datagram(int(socket_.pendingDatagramSize()), '\0');
            // The sender is taken anew from each datagram, so answers go to whoever spoke last and
            // no peer has to be set up beforehand.
            socket_.readDatagram(datagram.data(), datagram.size(), &peer_, &peer_port_);
            for (const QByteArray &frame : zvl_protocol::packet_splitter(datagram).frames) {
                if (frame.isEmpty())
                    continue;
                const auto p = zvl_packet_functions::parse_zvl_packet(frame);
                const auto value = zvl_packet_values::decode_payload(p.device_id, p.packet_id, p.payload,
                                                                     CommsProtocol::ZVL, p.option, true);
                // A frame whose payload does not decode is skipped alone; the rest of the datagram
                // is still handled.
                if (!value)
                    continue;
                // The bus does no routing of its own: every joint is handed the packet together
                // with the device id it carries.
                for (auto &j : joints_)
                    j->packet_received(p.device_id, p.packet_id, *value);
            }
            // All answers to one datagram go back as a single datagram. Clearing out_ afterwards
            // keeps them from being sent again with the next one.
            if (!out_.isEmpty()) {
                socket_.writeDatagram(out_, peer_, peer_port_);
                out_.clear();
            }
        }
    }
    QUdpSocket socket_;
    std::vector<std::unique_ptr<SimulatorJoint>> joints_;
    QByteArray out_;
    QHostAddress peer_;
    quint16 peer_port_ = 0;
};

// The child's role: opens the buses, reports their ports one per line in bus order, then steps the
// joints until the parent kills it. Each bus starts at id 1, so the same ids repeat on every bus
// and only the connection tells them apart.
int run_devices(QCoreApplication &app)
{
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    for (int c = 0; c < CONNECTIONS; ++c)
        buses.push_back(std::make_unique<SimulatedBus>(1));
    for (auto &b : buses)
        std::printf("%d\n", b->port());
    // Stdout is a pipe to the parent here and so is buffered; without the flush the ports would
    // stay in this process while the parent waits for them.
    std::fflush(stdout);
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] {
        for (auto &b : buses)
            b->step();
    });
    // LOOP_STEP is in seconds and the timer takes milliseconds.
    loop.start(int(SimulatorJoint::LOOP_STEP * 1000));
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    use_built_codec_library();
    if (argc > 1 && QByteArray(argv[1]) == "--devices")
        return run_devices(app);

    QProcess devices;
    devices.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--devices")});
    std::vector<quint16> ports;
    // One read may bring several lines or only some of them, so the inner loop takes every
    // complete line before waiting again. The 5 s limit is for each wait, not for the whole start.
    while (int(ports.size()) < CONNECTIONS && devices.waitForReadyRead(5000))
        while (devices.canReadLine())
            ports.push_back(quint16(devices.readLine().trimmed().toInt()));
    if (int(ports.size()) < CONNECTIONS) {
        std::fprintf(stderr, "the simulated buses did not start\n");
        return 1;
    }

    BenchServer server = start_bench_server();
    if (!server)
        return 1;
    // Sending is off until a program turns it on: without this nothing is polled or sent.
    sending_switch::install_plain(true);
    ConnectionManager manager;
    // Lets a run try another sleep for the manager's loop without a rebuild. A value that is not
    // an integer reads as 0 ms.
    if (qEnvironmentVariableIsSet("HC_BENCH_PASS_MS"))
        ConnectionManager::pass_sleep = std::chrono::milliseconds(qEnvironmentVariableIntValue("HC_BENCH_PASS_MS"));
    std::vector<std::unique_ptr<CommConnection>> handles;
    // One count for all connections and joints; the measured figure is its growth since the
    // snapshot in replies0.
    long replies = 0;
    for (int c = 0; c < CONNECTIONS; ++c) {
        auto h = std::make_unique<CommConnection>();
        h->set_half_duplex(false);
        h->set_type(CommType::UDP);
        h->config_connection(ConnectionConfig{QString::number(ports[size_t(c)]), QStringLiteral("127.0.0.1")});
        for (int d = 1; d <= DEVICES; ++d)
            h->add_heartbeat_callback(d, POSITION, [&](int, int, const PacketValue &) { ++replies; }, HEARTBEAT_HZ);
        handles.push_back(std::move(h));
    }
    manager.external_load();

    QElapsedTimer clock;
    clock.start();
    std::vector<double> intervals_ms;
    qint64 last_send_ns = -1;
    bool measuring = false;
    QTimer control;
    // Qt's default coarse timer may be off by 5 %, which is 2.5 ms of a 50 ms period and half of
    // the jitter target.
    control.setTimerType(Qt::PreciseTimer);
    QObject::connect(&control, &QTimer::timeout, [&] {
        // Taken before the sends, so an interval runs from the start of one tick to the start of
        // the next. The stream also runs during warm-up; only the recording waits for measuring.
        const qint64 now = clock.nsecsElapsed();
        for (auto &h : handles)
            for (int d = 1; d <= DEVICES; ++d)
                h->send_control(d, VELOCITY, PacketValue::floats({0.1f}));
        if (measuring && last_send_ns >= 0)
            intervals_ms.push_back(double(now - last_send_ns) * 1e-6);
        last_send_ns = now;
    });
    control.start(CONTROL_PERIOD_MS);

    double gui_cpu0 = 0, server_cpu0 = 0;
    long replies0 = 0;
    int up = 0;
    // Why the figures measure nothing, when they do not.
    QString failed;
    // Ends the warm-up: takes the starting values that the closing timer subtracts, so start-up
    // work is in no figure.
    QTimer::singleShot(WARMUP_MS, [&] {
        for (auto &h : handles)
            up += h->connected() ? 1 : 0;
        std::printf("connections up: %d of %d\n", up, CONNECTIONS);
        gui_cpu0 = process_cpu_seconds();
        server_cpu0 = child_cpu_seconds(server.process->pid());
        replies0 = replies;
        measuring = true;
        clock.restart();
        // The clock has just gone back to zero. An interval against the old stamp would be
        // negative: a tick at 30 ms after one at 1,990 ms would give -1,960 ms. With -1 the first
        // tick only sets a new stamp.
        last_send_ns = -1;
    });
    // Both timers are armed together, so this one fires at about 12 s, 10 s after the warm-up
    // ends. Rates are divided by the clock's elapsed time, not the nominal 10 s.
    QTimer::singleShot(WARMUP_MS + MEASURE_SECONDS * 1000, [&] {
        const double elapsed = double(clock.nsecsElapsed()) * 1e-9;
        const double gui = (process_cpu_seconds() - gui_cpu0) / elapsed;
        const double srv = (child_cpu_seconds(server.process->pid()) - server_cpu0) / elapsed;
        std::vector<double> jitter;
        // Early and late count alike: intervals of 53 ms and 48 ms give 3 ms and 2 ms.
        for (double i : intervals_ms)
            jitter.push_back(std::abs(i - CONTROL_PERIOD_MS));
        std::printf("%d connections x %d simulated joints, heartbeat %.0f Hz, control %d Hz, %.1f s measured\n",
                    CONNECTIONS, DEVICES, HEARTBEAT_HZ, 1000 / CONTROL_PERIOD_MS, elapsed);
        std::printf("GUI process CPU:    %.2f%% of one core\n", gui * 100);
        std::printf("server process CPU: %.2f%% of one core\n", srv * 100);
        std::printf("both together:      %.2f%% (target under 10%%)\n", (gui + srv) * 100);
        std::printf("control-send jitter: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu periods (target p99 under 5 ms)\n",
                    percentile(jitter, 0.5), percentile(jitter, 0.99), percentile(jitter, 1.0), jitter.size());
        const double reply_rate = double(replies - replies0) / elapsed;
        // 640 a second with the present constants, so fewer than 320 replies fails the run. The
        // checks below go from cause to effect and only the first that applies is reported. A
        // missed CPU or jitter target is printed but does not change the exit status.
        const double asked = CONNECTIONS * DEVICES * HEARTBEAT_HZ;
        std::printf("heartbeat replies: %.0f per second (asked %.0f)\n", reply_rate, asked);
        if (up < CONNECTIONS)
            failed = QStringLiteral("only %1 of %2 connections were up").arg(up).arg(CONNECTIONS);
        else if (reply_rate < asked / 2)
            failed = QStringLiteral("the boards answered %1 of the %2 heartbeats asked a second")
                         .arg(reply_rate, 0, 'f', 0)
                         .arg(asked, 0, 'f', 0);
        else if (jitter.empty())
            failed = QStringLiteral("no control period was measured");
        app.quit();
    });
    int status = app.exec();
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "bench_link_load measured nothing: %s\n", failed.toLocal8Bit().constData());
        status = 1;
    }
    manager.remove_self();
    // Drops the links while the server and the buses are still running.
    handles.clear();
    server.process->terminate();
    // The child's event loop has no exit of its own, so it is killed, then waited for so that it
    // has ended before its QProcess is destroyed.
    devices.kill();
    devices.waitForFinished(2000);
    return status;
}
