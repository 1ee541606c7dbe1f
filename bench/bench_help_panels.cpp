// The help side panel's two loads:
//  1. hover help: one mouse move checked against 1,000 registered markers (p50, p99, max);
//  2. hardware errors: 64 boards each reporting four flags at 10 Hz (default 60 s, --seconds=N)
//     through the real connection server, every report a line of the run's error log; lines
//     written against lines expected, and the GUI process's and the server's CPU over the run.
// Run under xvfb-run (the markers sit on items of a window).
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "built_arm_configurations.h"
#include "built_codec_library.h"
#include "bench_server.h"
#include "global_settings.h"
#include "hudpanels/modules/help_panels/error_notifications.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "load_measures.h"
#include "products/base_products.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int BOARDS = 64;
constexpr int FLAGS = 4;

void hover(int markers)
{
    QQuickWindow window;
    window.resize(1600, 1000);
    std::vector<std::unique_ptr<QQuickItem>> items;
    for (int i = 0; i < markers; ++i) {
        auto item = std::make_unique<QQuickItem>(window.contentItem());
        item->setPosition(QPointF((i % 40) * 40, (i / 40) * 40));
        item->setSize(QSizeF(38, 38));
        auto *marker = new HelpLayer(item.get());
        marker->set_help_name(QStringLiteral("item %1").arg(i));
        items.push_back(std::move(item));
    }
    HelpSection *section = HelpSection::get_instance();
    std::vector<double> us, cpu_us;
    QElapsedTimer t;
    for (int i = 0; i < 20000; ++i) {
        const QPointF pos((i * 37) % 1600, (i * 53) % 1000);
        const double c0 = thread_cpu_ms();
        t.start();
        section->on_mouse_pos(&window, pos);
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
        cpu_us.push_back((thread_cpu_ms() - c0) * 1000.0);
    }
    double load[3] = {};
    getloadavg(load, 3);
    // On a loaded machine the wall time's tail is the scheduler's; the thread's own CPU time is the work.
    std::printf("hover: %d markers, one mouse move: p50 %.1f us, p99 %.1f us, max %.1f us (target p99 200 us); "
                "in the thread's CPU time p50 %.1f us, p99 %.1f us; load average %.1f\n",
                markers, percentile(us, 0.5), percentile(us, 0.99), percentile(us, 1.0), percentile(cpu_us, 0.5),
                percentile(cpu_us, 0.99), load[0]);
    items.clear();
}

// The boards' side: one bus per arm on a UDP socket on 127.0.0.1, in a child process of its own
// (this program with --boards) so its work counts in neither the GUI nor the server figure. Each
// argument after --seconds=N lists one bus's device ids. It prints each bus's port, waits until the
// station has spoken on every bus (so it knows where to send), prints "go", sends every board's
// HARDWARE_STATUS at 10 Hz for N seconds and prints how many reports it sent.
int run_boards(int seconds, const QStringList &buses)
{
    const int status = int(PacketID::HARDWARE_STATUS);
    // Four flags in every report: bits 1, 3, 12 and 25.
    const QByteArray word("\x0a\x10\x00\x02", 4);
    struct Bus {
        std::unique_ptr<QUdpSocket> socket = std::make_unique<QUdpSocket>();
        std::vector<QByteArray> frames;
        QHostAddress peer;
        quint16 peer_port = 0;
    };
    std::vector<Bus> all(size_t(buses.size()));
    for (int b = 0; b < buses.size(); ++b) {
        Bus &bus = all[size_t(b)];
        for (const QString &id : buses[b].split(u','))
            bus.frames.push_back(zvl_protocol::encode_packet(id.toInt(), status, word));
        bus.socket->bind(QHostAddress::LocalHost, 0);
        std::printf("%d\n", bus.socket->localPort());
    }
    std::fflush(stdout);
    long long reports = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (Bus &bus : all)
            for (const QByteArray &frame : bus.frames) {
                bus.socket->writeDatagram(frame, bus.peer, bus.peer_port);
                ++reports;
            }
    });
    auto start_when_known = [&] {
        if (tick.isActive() || !std::all_of(all.begin(), all.end(), [](const Bus &b) { return b.peer_port != 0; }))
            return;
        std::printf("go\n");
        std::fflush(stdout);
        tick.start();
        QTimer::singleShot(seconds * 1000, [&] {
            tick.stop();
            std::printf("%lld\n", reports);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    };
    for (Bus &bus : all)
        QObject::connect(bus.socket.get(), &QUdpSocket::readyRead, [&bus, &start_when_known] {
            while (bus.socket->hasPendingDatagrams()) {
                QByteArray datagram(int(bus.socket->pendingDatagramSize()), '\0');
                bus.socket->readDatagram(datagram.data(), datagram.size(), &bus.peer, &bus.peer_port);
            }
            start_when_known();
        });
    return QCoreApplication::exec();
}

// The station's side: 64 boards of ProductMorvic7 arms, each arm on its own UDP connection through
// the real connection server to its bus in the boards' process; every report comes in through the
// link to the arm's hardware-error watcher and is a line of the run's error log.
int errors(int seconds)
{
    TempHome home;
    use_built_codec_library();
    use_built_arm_configurations();
    register_product_classes();
    SelectedDeviceManager selection;
    GlobalSettings settings;
    settings.set_connections_enabled(true);
    BenchServer server = start_bench_server();
    if (!server)
        return 1;

    // The arms' own polling is stopped: what is measured is the hardware-error path alone.
    std::vector<std::unique_ptr<HSProduct>> arms;
    QStringList buses;
    int boards = 0;
    while (boards < BOARDS) {
        arms.push_back(ProductClass::find(QStringLiteral("ProductMorvic7"))->create());
        auto *arm = dynamic_cast<ProductArm *>(arms.back().get());
        arm->stop_runtime_loops();
        QStringList ids;
        for (Device *d : arm->device_list())
            if (boards < BOARDS) {
                ids << QString::number(d->device_id());
                ++boards;
            }
        buses << ids.join(u',');
    }
    HelpLayoutPanel2::get_instance();
    ErrorHelpDisplay *display = HelpLayoutPanel::instance()->error_display();

    QProcess boards_process;
    boards_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    boards_process.start(QCoreApplication::applicationFilePath(),
                         QStringList{QStringLiteral("--boards"), QStringLiteral("--seconds=%1").arg(seconds)} + buses);
    auto read_line = [&](int timeout_ms) -> std::optional<QByteArray> {
        QElapsedTimer t;
        t.start();
        while (!boards_process.canReadLine()) {
            if (t.elapsed() > timeout_ms)
                return std::nullopt;
            boards_process.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return boards_process.readLine().trimmed();
    };
    std::vector<std::unique_ptr<CommConnection>> links;
    for (qsizetype b = 0; b < buses.size(); ++b) {
        const auto port = read_line(10000);
        if (!port) {
            std::fprintf(stderr, "the boards' process did not start\n");
            return 1;
        }
        auto link = std::make_unique<CommConnection>();
        link->set_half_duplex(false);
        link->set_type(CommType::UDP);
        link->config_connection(ConnectionConfig{QString::fromLatin1(*port), QStringLiteral("127.0.0.1")});
        arms[size_t(b)]->set_connection(link.get());
        links.push_back(std::move(link));
    }
    // One frame on every link tells its bus where the station is.
    std::optional<QByteArray> go;
    QElapsedTimer waited;
    waited.start();
    while (!go && waited.elapsed() < 20000) {
        for (size_t b = 0; b < links.size(); ++b)
            if (links[b]->connected())
                links[b]->send_packet(buses[qsizetype(b)].split(u',').front().toInt(), int(PacketID::REQUEST),
                                      PacketValue::ints({int(PacketID::HARDWARE_STATUS)}), true);
        go = read_line(200);
    }
    if (!go || *go != "go") {
        std::fprintf(stderr, "the links did not come up\n");
        return 1;
    }
    const double cpu0 = process_cpu_seconds();
    const double server_cpu0 = child_cpu_seconds(server.process->pid());
    QElapsedTimer wall;
    wall.start();
    const auto sent = read_line((seconds + 30) * 1000);
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double cpu = process_cpu_seconds() - cpu0;
    const double server_cpu = child_cpu_seconds(server.process->pid()) - server_cpu0;
    const long long reports = sent ? sent->toLongLong() : -1;

    auto logged_lines = [&] {
        display->log().flush();
        long long lines = -1; // the header
        if (const auto path = display->log().path()) {
            QFile f(QString::fromStdString(path->string()));
            if (f.open(QIODevice::ReadOnly))
                while (!f.atEnd()) {
                    f.readLine();
                    ++lines;
                }
        }
        return lines;
    };
    // The last reports may still be on their way through the server.
    QElapsedTimer settle;
    settle.start();
    long long lines = logged_lines();
    while (lines < reports * FLAGS && settle.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        lines = logged_lines();
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("errors: %d boards x %d flags at 10 Hz through the connection server for %.1f s: %lld reports "
                "(%.2f per board per second), %lld log lines (expected %lld)\n",
                BOARDS, FLAGS, elapsed, reports, double(reports) / BOARDS / elapsed, lines, reports * FLAGS);
    std::printf("  GUI process CPU %.2f %% of a core (target under 5 %%); connection server %.2f %%; "
                "load average %.1f\n",
                100.0 * cpu / elapsed, 100.0 * server_cpu / elapsed, load[0]);
    boards_process.waitForFinished(5000);
    for (auto &arm : arms)
        arm->remove_self();
    arms.clear();
    links.clear();
    help_panels::shutdown();
    server.process->terminate();
    if (reports == 0) {
        std::fprintf(stderr, "the work was not done, no figure holds: no board reported an error\n");
        return 1;
    }
    return lines == reports * FLAGS ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    bool boards = false;
    QStringList buses;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strcmp(argv[i], "--boards") == 0)
            boards = true;
        else
            buses << QString::fromLocal8Bit(argv[i]);
    }
    if (boards) {
        QCoreApplication app(argc, argv);
        use_built_codec_library();
        return run_boards(seconds, buses);
    }
    QApplication app(argc, argv);
    hover(1000);
    return errors(seconds);
}
