// The feedback monitor expanded, with every graph's key shown, following a seven-function arm
// (ProductMorvic7) in simulator mode on its own simulated connection of the real connection-server
// child, in a 1600x1000 window under Xvfb. The arm's joints are polled at 20 Hz for POSITION,
// VELOCITY and CURRENT, as the station's 3D model and arm panels ask, so the graphs get every reply;
// every joint is driven by a changing velocity demand, so the lines, keys and axes keep changing.
//
// The simulated connection is full duplex: on a half-duplex link the station polls at most 10 Hz,
// and each batch also waits out the 0.1 s reply time of every packet the simulated boards do not
// answer (the torque output the fourth graph asks for, among others); --half-duplex shows the
// rate that gives.
//
// Prints the POSITION replies per joint per second, the frames drawn (counted at every frame
// swap), the render frame time (synchronise to swap) and the interval between swaps, the GUI
// thread's lateness on a 10 ms timer (how long it was busy at a stretch), and the CPU of the GUI
// process, its GUI thread and the connection server. Target: frame time p99 under 33 ms.
//
// Quick draws only with a real GL: run under Xvfb with Mesa (scripts/bench does). --seconds=N
// (default 20) measured after 4 s of warm-up; --shot=FILE.png saves the window at the end.
#include "bench_server.h"
#include "built_arm_configurations.h"
#include "built_codec_library.h"
#include "load_measures.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "hudpanels/modules/expanding_monitor.h"
#include "products/base_products.h"
#include "products/product_class.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"
#include "zvstyle_v3/widgetkit.h"
#include "zvstyle_v3/zvstyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double POLL_HZ = 20.0;
constexpr int WARMUP_MS = 4000;
constexpr int PROBE_MS = 10;
constexpr double FRAME_TARGET_MS = 33.0;

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Render frame times (synchronise to swap) and the moments of the swaps, from whichever thread
// renders.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow &window)
    {
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [this] { start_ = Clock::now(); },
                         Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex_);
            frames_.push_back(ms_between(start_, now));
            swaps_.push_back(now);
        }, Qt::DirectConnection);
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
        swaps_.clear();
    }
    std::vector<double> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<double> intervals()
    {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (size_t i = 1; i < swaps_.size(); ++i)
            out.push_back(ms_between(swaps_[i - 1], swaps_[i]));
        return out;
    }

private:
    Clock::time_point start_;
    std::mutex mutex_;
    std::vector<double> frames_;
    std::vector<Clock::time_point> swaps_;
};

QCoro::Task<> simulate(ProductArm *arm, bool half_duplex, int *outcome)
{
    bool on = false;
    try {
        on = co_await arm->enable_simulator_mode();
        if (on && arm->connection())
            arm->connection()->set_half_duplex(half_duplex);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "simulator mode: %s\n", e.what());
    }
    *outcome = on ? 1 : -1;
}

const char *verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int seconds = 20;
    bool half_duplex = false;
    QString shot;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        if (a.startsWith(QLatin1String("--seconds=")))
            seconds = std::max(1, a.mid(10).toInt());
        else if (a == QLatin1String("--half-duplex"))
            half_duplex = true;
        else if (a.startsWith(QLatin1String("--shot=")))
            shot = a.mid(7);
    }
    // The arm's settings and simulator files go to a home of their own, not the user's.
    TempHome home;
    use_built_codec_library();
    use_built_arm_configurations();
    register_product_classes();
    sending_switch::install_plain(true);
    SelectedDeviceManager selection;

    BenchServer server = start_bench_server();
    if (!server)
        return 1;
    QElapsedTimer waited;
    waited.start();
    while (!server.client->instruction_connection()->connected() && waited.elapsed() < 10000)
        run_for(20);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");

    const ProductClass *cls = ProductClass::find(QStringLiteral("ProductMorvic7"));
    std::unique_ptr<HSProduct> product = cls ? cls->create() : nullptr;
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    if (!arm) {
        std::fprintf(stderr, "no ProductMorvic7\n");
        return 1;
    }
    arm->name.set(QStringLiteral("Morvic 7"));
    int simulated = 0;
    QCoro::Task<> switching = simulate(arm, half_duplex, &simulated);
    waited.restart();
    while (simulated == 0 && waited.elapsed() < 30000)
        run_for(20);
    if (simulated != 1) {
        std::fprintf(stderr, "the arm did not go into simulator mode\n");
        return 1;
    }

    // Polled as the 3D model and the arm panels poll; the POSITION replies are counted.
    const std::vector<int> joints = arm->joint_device_ids();
    std::map<int, long> replies;
    for (int id : joints) {
        for (PacketID p : {PacketID::POSITION, PacketID::VELOCITY, PacketID::CURRENT})
            arm->add_heartbeat_callback(id, int(p), [](int, int, const PacketValue &) {}, POLL_HZ);
        arm->set_permanent_callback(id, int(PacketID::POSITION), [&replies, id](int, int, const PacketValue &) { ++replies[id]; });
    }

    QQmlEngine engine;
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    zvstyle_v3::install(engine, root);
    auto monitor = std::make_unique<MonitorBoxLayout>(arm);
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1600, 1000);
    FrameClock frames(window);
    window.show();
    QQmlComponent component(&engine, QUrl::fromLocalFile(root + QLatin1Char('/') + MonitorBoxLayout::LAYOUT));
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(monitor.get())}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    if (!item) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(MonitorBoxLayout::LAYOUT), qPrintable(component.errorString()));
        return 1;
    }
    item->setParentItem(window.contentItem());
    item->setPosition({10, 10});
    ExpandingMonitor *graphs = monitor->graphs();
    graphs->toggle_layout(QStringLiteral("down"));
    for (int g = 0; g < ExpandingMonitor::GRAPHS; ++g)
        graphs->touch_graph(g, 10 * zvstyle_v3::sizes().PANEL_WIDTH);

    // Every joint moving, so the lines, keys and axes change: a velocity demand that turns.
    QElapsedTimer since;
    since.start();
    QTimer drive;
    QObject::connect(&drive, &QTimer::timeout, [&] {
        const double t = double(since.elapsed()) * 1e-3;
        size_t k = 0;
        for (int id : joints)
            arm->set_velocity(id, 0.3 * std::cos(2 * std::numbers::pi * 0.2 * t + 0.7 * double(k++)));
    });
    drive.start(50);

    // How late a 10 ms timer on the GUI thread fires: how long the thread was busy at a stretch.
    std::vector<double> lateness;
    Clock::time_point last = Clock::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        lateness.push_back(std::max(0.0, ms_between(last, now) - PROBE_MS));
        last = now;
    });
    probe.start(PROBE_MS);

    run_for(WARMUP_MS);
    frames.reset();
    lateness.clear();
    std::map<int, long> replies0 = replies;
    double load0[3] = {};
    getloadavg(load0, 3);
    const double cpu0 = process_cpu_seconds(), gui0 = cpu_seconds(RUSAGE_THREAD);
    const double server0 = child_cpu_seconds(server.process->pid());
    const Clock::time_point t0 = Clock::now();
    run_for(seconds * 1000);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = (process_cpu_seconds() - cpu0) / elapsed;
    const double gui = (cpu_seconds(RUSAGE_THREAD) - gui0) / elapsed;
    const double server_cpu = (child_cpu_seconds(server.process->pid()) - server0) / elapsed;
    probe.stop();
    drive.stop();
    arm->set_controls_off();
    const std::vector<double> drawn = frames.frames();
    const std::vector<double> intervals = frames.intervals();
    double load[3] = {};
    getloadavg(load, 3);

    std::vector<double> rates;
    for (int id : joints)
        rates.push_back(double(replies[id] - replies0[id]) / elapsed);
    std::printf("%s: ProductMorvic7 in simulator mode on a %s simulated connection of the connection server, %zu joints "
                "polled at %.0f Hz; monitor expanded, %d graphs with keys; %.1f s measured\n",
                "bench_monitor", half_duplex ? "half-duplex" : "full-duplex", joints.size(), POLL_HZ,
                graphs->torque_shown() ? 4 : 3, elapsed);
    std::printf("POSITION replies per joint: min %.1f/s, p50 %.1f/s, max %.1f/s (polled at %.0f Hz)\n", percentile(rates, 0),
                percentile(rates, 0.5), percentile(rates, 1), POLL_HZ);
    std::printf("frames drawn: %zu (%.1f per second)\n", drawn.size(), double(drawn.size()) / elapsed);
    std::printf("render frame (synchronise to swap): p50 %.2f ms, p99 %.2f ms, max %.2f ms (target p99 under %.0f ms: %s)\n",
                percentile(drawn, 0.5), percentile(drawn, 0.99), percentile(drawn, 1), FRAME_TARGET_MS,
                verdict(!drawn.empty() && percentile(drawn, 0.99) < FRAME_TARGET_MS));
    std::printf("between frame swaps: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(intervals, 0.5),
                percentile(intervals, 0.99), percentile(intervals, 1));
    std::printf("GUI thread lateness on a %d ms timer: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", PROBE_MS,
                percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 1));
    std::printf("CPU: GUI process %.1f %% of a core (GUI thread %.1f %%), connection server %.1f %%\n", cpu * 100, gui * 100,
                server_cpu * 100);
    std::printf("load average (1 min) at the start %.1f, at the end %.1f, on %u cores\n", load0[0], load[0],
                std::thread::hardware_concurrency());
    for (PacketGraph *g : graphs->graphs()) {
        int types = 0;
        for (const auto &t : g->device_types())
            types += t.has_value();
        std::printf("  graph: on screen %d, paused %d, time step %d, callbacks %d, device types known %d, points %zu\n",
                    g->on_screen(), g->pause_graph(), g->current_x_value(), g->registered_callbacks(), types,
                    g->plots().empty() ? size_t(0) : g->plots().front().points.size());
    }
    if (!shot.isEmpty())
        window.grabWindow().save(shot);

    made.reset();
    monitor->remove_instance();
    monitor.reset();
    product->remove_self();
    run_for(200);
    product.reset();
    server.client.reset();
    server.process->terminate();
    return drawn.empty() ? 2 : 0;
}
