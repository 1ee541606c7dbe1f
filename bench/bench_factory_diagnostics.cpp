// Two figures of the factory's looking-inside tools (run under xvfb-run):
//  --comm: how late the GUI loop's 1 ms timer fires (p99) while the communication diagnostics pass
//          over nine silent boards in direct mode, on a UDP link and on a serial line, every request
//          timing out after 30 ms; the stall must stay under 10 ms.
//  --log:  the debug console on screen while a worker prints 1,000 lines a second for --seconds
//          (60 by default): the GUI thread's share of one core (under 5 %) and the view's lines
//          (500).
// With neither switch both run. Each check fails the program when the work did not happen.
#include "HC_Core/commconnection.h"
#include "HC_Core/sending_switch.h"
#include "built_codec_library.h"
#include "hc_logging.h"
#include "hudpanels/factory_modules/comm_diagnostics.h"
#include "hudpanels/factory_modules/hc_debug.h"
#include "load_measures.h"
#include "pty_pair.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs the event loop for a while without spinning: the GUI thread's CPU time is then what the
// work under measure costs.
void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// serial: the link is a pseudo-terminal whose far end never answers (its passes run on the GUI
// thread); otherwise a UDP socket that never answers (its passes run on a worker).
int bench_comm(bool serial)
{
    sending_switch::install_plain(true);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");
    // Nine boards that never answer: a socket or a line that takes the requests and says nothing.
    QUdpSocket silent_bus;
    silent_bus.bind(QHostAddress::LocalHost, 0);
    PtyPair silent_line;
    CommConnection link;
    link.name = QStringLiteral("Silent bus");
    if (serial) {
        link.set_type(CommType::SERIAL);
        link.serial_port = silent_line.port_name();
    } else {
        link.set_type(CommType::UDP);
        link.socket_ip = QStringLiteral("127.0.0.1");
        link.socket_port = silent_bus.localPort();
    }
    const char *kind = serial ? "comm (serial)" : "comm (UDP)";
    CommConnection::direct_port_release = 1ms;

    CommDiagnostics diag;
    diag.set_connection(&link);
    diag.open();
    QElapsedTimer waited;
    waited.start();
    while (!diag.controls_enabled() && waited.elapsed() < 5000)
        spin(5ms);
    if (!diag.controls_enabled()) {
        std::fprintf(stderr, "%s: the link never went into direct mode\n", kind);
        return 1;
    }
    diag.set_device_id_string(CommDiagnostics::DEFAULT_DEVICES);
    diag.toggle_reliability_test();

    std::vector<double> late_ms;
    QElapsedTimer since;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (since.isValid())
            late_ms.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 1.0));
        since.restart();
    });
    tick.start();
    spin(5000ms);
    tick.stop();
    diag.close();
    spin(100ms);

    int requests = 0, missed = 0;
    for (const DeviceStats &s : diag.stats()) {
        requests += s.requests;
        missed += s.missed;
    }
    if (diag.stats().size() != 9 || requests < 9 * 5 || missed != requests) {
        std::fprintf(stderr, "%s: the passes did not happen (%d requests, %d missed)\n", kind, requests, missed);
        return 1;
    }
    const double p99 = percentile(late_ms, 0.99);
    std::printf("%s: %d requests to 9 silent boards, %zu GUI ticks; GUI loop stall p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms (limit 10 ms at p99)\n",
                kind, requests, late_ms.size(), percentile(late_ms, 0.5), p99, percentile(late_ms, 1.0));
    return p99 < 10.0 ? 0 : 2;
}

int bench_log(int seconds)
{
    std::ostringstream sink;
    auto &logger = hc_logging::STDOUTLogger::install(sink);
    if (const char *ms = std::getenv("HC_VIEW_REFRESH_MS"))
        HCDebug::view_refresh = std::chrono::milliseconds(std::atoi(ms));
    HCDebug panel;
    panel.set_shown(true);

    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1280, 800);
    window.show();
    QQmlComponent component(engine.get(),
                            QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QString::fromLatin1(HCDebug::LAYOUT))));
    if (!component.isReady()) {
        std::fprintf(stderr, "log: %s\n", component.errorString().toLocal8Bit().constData());
        return 1;
    }
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&panel)}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    if (!item)
        return 1;
    item->setParentItem(window.contentItem());
    spin(500ms);

    std::atomic<bool> stop = false;
    std::atomic<long> printed = 0;
    const double cpu_before = thread_cpu_ms();
    QElapsedTimer wall;
    wall.start();
    std::thread printer([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            logger.write("worker line " + std::to_string(printed.load()) + " [b]not markup[/b]\n");
            ++printed;
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    });
    spin(std::chrono::milliseconds(seconds * 1000));
    stop = true;
    printer.join();
    spin(200ms);
    const double cpu_ms = thread_cpu_ms() - cpu_before;
    const double share = 100.0 * cpu_ms / double(wall.elapsed());
    const QString last = QStringLiteral("worker line %1 ").arg(printed.load() - 1);
    if (printed < long(seconds) * 900 || !panel.hc_output().contains(last)) {
        std::fprintf(stderr, "log: the lines did not reach the view (%ld printed)\n", printed.load());
        return 1;
    }
    std::printf("log: %ld lines in %.1f s (%.0f lines/s); view %d lines; GUI thread %.1f ms CPU = %.2f %% of one "
                "core (limit 5 %%)\n",
                printed.load(), double(wall.elapsed()) / 1000.0, double(printed.load()) * 1000.0 / double(wall.elapsed()),
                panel.log_lines(), cpu_ms, share);
    hc_logging::STDOUTLogger::uninstall();
    return panel.log_lines() == HCDebug::MAX_LINES && share < 5.0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool comm = false, log = false;
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--comm"))
            comm = true;
        else if (!std::strcmp(argv[i], "--log"))
            log = true;
        else if (!std::strncmp(argv[i], "--seconds=", 10))
            seconds = std::max(1, std::atoi(argv[i] + 10));
    }
    if (!comm && !log)
        comm = log = true;
    QApplication app(argc, argv);
    use_built_codec_library();
    int result = 0;
    if (comm) {
        result = std::max(result, bench_comm(false));
        result = std::max(result, bench_comm(true));
    }
    if (log)
        result = std::max(result, bench_log(seconds));
    return result;
}
