// The packet graph's load on the GUI thread: a real PacketGraph drawn by its layout file in a
// window, on an eight-device product (seven lines and the origin: eight series) whose every device
// sends a packet 100 times a second. Prints the GUI thread's CPU share (callbacks, redraws and
// the chart's painting), the redraw step's p50/p99/max, and the memory after the first window
// and at the end. Run under a display (xvfb-run); --seconds=N (default 60).
//
// On a loaded machine a redraw step's time is its work plus whatever the scheduler took from it.
// To tell them apart each step is also timed in the GUI thread's own CPU time, with the
// involuntary context switches and page faults that fell into it; and a plain thread runs a fixed
// amount of arithmetic of about a step's length five times a second, whose wall time shows what
// the machine alone does to a piece of work that never allocates or waits.
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "load_measures.h"
#include "products/hs_product.h"
#include "recording_connection.h"
#include "typed_product.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"
#include "zvstyle_v3/widgetkit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

#include <time.h>

namespace {


double wall_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Arithmetic the compiler cannot drop, `rounds` long.
double busy(long rounds)
{
    volatile double x = 1.0;
    for (long i = 0; i < rounds; ++i)
        x = x * 1.0000001 + 1e-9;
    return x;
}

// A plain thread's fixed piece of work, `cpu_ms` of its own CPU time, run every 200 ms: its wall
// time is what the machine alone adds to a piece of work of a redraw step's length.
class BusyProbe : public ReferenceThread {
public:
    explicit BusyProbe(double cpu_ms) : ReferenceThread([rounds = calibrate(cpu_ms)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double w0 = wall_ms();
        busy(rounds);
        return wall_ms() - w0;
    })
    {
    }

private:
    static long calibrate(double cpu_ms)
    {
        long rounds = 100000;
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            const double t0 = thread_cpu_ms();
            busy(rounds);
            best = std::min(best, thread_cpu_ms() - t0);
        }
        return long(double(rounds) * cpu_ms / best);
    }
};

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int seconds = 60;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        if (a.startsWith(QLatin1String("--seconds=")))
            seconds = a.mid(10).toInt();
    }
    sending_switch::install_plain(true);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");
    RecordingConnection link;
    link.name = QStringLiteral("bench link");
    const std::vector<int> ids{1, 2, 3, 4, 5, 6, 7, 8};
    TypedProduct product(ids, std::vector<std::optional<int>>(ids.size(), 0));
    product.name.set(QStringLiteral("Bench arm"));
    product.set_connection(&link);

    QQmlEngine engine;
    zvstyle_v3::install(engine, QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    PacketGraph graph;
    // The bench runs the time axis itself, to time each step.
    graph.set_periods({std::chrono::hours(1), std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    graph.set_packet(int(PacketID::POSITION), QStringLiteral("POSITION"));

    QQuickWindow window;
    window.resize(900, 500);
    window.show();
    QQmlComponent component(&engine, QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                         QStringLiteral("/../zvstyle_v3/parametergraph/PacketGraph.qml")));
    QObject *made = component.createWithInitialProperties({{QStringLiteral("graph"), QVariant::fromValue(&graph)}});
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        std::fprintf(stderr, "PacketGraph.qml: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    run_for(200);
    graph.set_new_product(&product);
    run_for(200);
    std::printf("series: %d (lines %d and the origin)\n", graph.plot_count(), graph.plot_count() - 1);

    // 100 Hz per device, as the link would deliver them.
    long delivered = 0;
    double phase = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        phase += 0.01;
        for (size_t i = 0; i < ids.size(); ++i) {
            link.deliver(ids[i], int(PacketID::POSITION),
                         PacketValue::real(float(std::sin(phase + double(i)) * (1.0 + double(i)))));
            ++delivered;
        }
    });
    std::vector<double> steps_ms, steps_cpu_ms;
    long switched_steps = 0, faulted_steps = 0;
    std::vector<double> switched_ms;
    QTimer axis;
    axis.setTimerType(Qt::PreciseTimer);
    QObject::connect(&axis, &QTimer::timeout, [&] {
        rusage r0{}, r1{};
        getrusage(RUSAGE_THREAD, &r0);
        const double c0 = thread_cpu_ms();
        QElapsedTimer t;
        t.start();
        graph.time_step();
        const double ms = double(t.nsecsElapsed()) * 1e-6;
        const double cpu = thread_cpu_ms() - c0;
        getrusage(RUSAGE_THREAD, &r1);
        steps_ms.push_back(ms);
        steps_cpu_ms.push_back(cpu);
        if (r1.ru_nivcsw > r0.ru_nivcsw) {
            ++switched_steps;
            switched_ms.push_back(ms);
        }
        if (r1.ru_minflt + r1.ru_majflt > r0.ru_minflt + r0.ru_majflt)
            ++faulted_steps;
    });
    BusyProbe probe(0.65);

    feed.start(10);
    axis.start(200);
    // The first window fills the lines; memory is taken after it.
    const int first_window_ms = (DATA_PLOT_SIZE + 5) * 200;
    run_for(std::min(first_window_ms, seconds * 1000 / 2));
    const double rss_after_window = resident_mib();
    const double gui0 = cpu_seconds(RUSAGE_THREAD);
    const double proc0 = process_cpu_seconds();
    const long delivered0 = delivered;
    steps_ms.clear();
    steps_cpu_ms.clear();
    switched_ms.clear();
    switched_steps = faulted_steps = 0;
    probe.start();
    double load0[3] = {};
    getloadavg(load0, 3);
    QElapsedTimer wall;
    wall.start();
    run_for(seconds * 1000);
    const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
    const double gui_share = (cpu_seconds(RUSAGE_THREAD) - gui0) / elapsed;
    const double proc_share = (process_cpu_seconds() - proc0) / elapsed;
    const double rss_end = resident_mib();
    feed.stop();
    axis.stop();

    std::printf("measured %.1f s, %ld packets (%.0f per second), %zu redraw steps\n", elapsed, delivered - delivered0,
                double(delivered - delivered0) / elapsed, steps_ms.size());
    std::printf("GUI thread CPU: %.2f %% of one core (target < 5 %%); whole process %.2f %%\n", gui_share * 100.0,
                proc_share * 100.0);
    std::printf("redraw step: p50 %.3f ms, p99 %.3f ms (target < 2 ms), max %.3f ms\n", percentile(steps_ms, 0.5),
                percentile(steps_ms, 0.99), percentile(steps_ms, 1.0));
    std::printf("  the same steps in the GUI thread's own CPU time: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(steps_cpu_ms, 0.5), percentile(steps_cpu_ms, 0.99), percentile(steps_cpu_ms, 1.0));
    std::printf("  steps the scheduler switched away from: %ld (their p50 %.3f ms, max %.3f ms); steps with a page fault: "
                "%ld\n",
                switched_steps, percentile(switched_ms, 0.5), percentile(switched_ms, 1.0), faulted_steps);
    const std::vector<double> probe_ms = probe.stop();
    std::printf("plain thread, 0.65 ms of arithmetic every 200 ms, wall time: p50 %.3f ms, p99 %.3f ms, max %.3f ms "
                "(%zu runs)\n",
                percentile(probe_ms, 0.5), percentile(probe_ms, 0.99), percentile(probe_ms, 1.0), probe_ms.size());
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average (1 min) at the start %.1f, at the end %.1f, on %u cores\n", load0[0], load[0],
                std::thread::hardware_concurrency());
    std::printf("memory: %.1f MiB after the first window, %.1f MiB at the end (%+.1f MiB)\n", rss_after_window,
                rss_end, rss_end - rss_after_window);
    const size_t points = graph.plots().front().points.size();
    std::printf("points per line at the end: %zu\n", points);
    delete made;
    product.remove_self();
    if (delivered == delivered0 || steps_ms.empty() || points == 0) {
        std::fprintf(stderr, "the work was not done, no figure holds: %ld packets reached the graph, %zu redraw steps, "
                             "%zu points drawn\n",
                     delivered - delivered0, steps_ms.size(), points);
        return 1;
    }
    return 0;
}
