#pragma once
// What the hand controllers' benchmarks share: the station parts an arm needs, the event loop run
// for a while, the CPU share meanwhile, the time from an act to the arm's latched VELOCITY, and a
// FIFO standing in for a device node (written once per report, as the kernel makes a node
// readable once per report).
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "load_measures.h"
#include "products/arm_configuration_file.h"
#include "products/base_products.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace controller_bench {

// Runs the event loop for `ms` milliseconds.
inline void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU share of one core the process used while the loop ran for `ms`.
inline double cpu_share(int ms)
{
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    run_for(ms);
    return (process_cpu_seconds() - cpu0) / (double(wall.nsecsElapsed()) * 1e-9);
}

// "--moves=" and "--idle-ms="; every other argument goes to `other`.
struct Args {
    int moves = 500;
    int idle_ms = 5000;
};
inline Args parse_args(int argc, char *argv[], const std::function<void(const QString &)> &other = {})
{
    Args args;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        if (a.startsWith(QLatin1String("--moves=")))
            args.moves = a.mid(8).toInt();
        else if (a.startsWith(QLatin1String("--idle-ms=")))
            args.idle_ms = a.mid(10).toInt();
        else if (other)
            other(a);
    }
    return args;
}

// The arm configurations of the build, the product classes, sending on, a fallback connection
// and the selection: what an arm of the benchmark needs.
class Station {
public:
    Station()
    {
        arm_configuration_file::set_path(QStringLiteral(HC_BUILD_ROOT "/products/arm_configurations.json"));
        register_product_classes();
        sending_switch::install_plain(true);
        fallback_.name = QStringLiteral("NONE");
    }

private:
    CommConnection fallback_;
    SelectedDeviceManager selection_;
};

// The VELOCITY latched for a board of the arm, or nothing.
inline std::optional<double> latched_velocity(ProductArm &arm, int device_id)
{
    const auto it = arm.controls.find(device_id);
    if (it == arm.controls.end() || it->second.packet_id != int(PacketID::VELOCITY))
        return std::nullopt;
    return it->second.values.front();
}

// Milliseconds from `act` until `reached`, running the loop; nothing after a second.
inline std::optional<double> time_until(const std::function<void()> &act, const std::function<bool()> &reached)
{
    QElapsedTimer clock;
    clock.start();
    act();
    while (!reached()) {
        if (clock.elapsed() > 1000)
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return double(clock.nsecsElapsed()) * 1e-6;
}

struct Figures {
    std::vector<double> latencies_ms;
    double idle_with_device = 0.0;
    double idle_without = 0.0;
};

inline void print(const char *how, const char *what, const char *device, const Figures &f)
{
    std::printf("%s: %s to latched VELOCITY over %zu: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 5 ms)\n", how,
                what, f.latencies_ms.size(), percentile(f.latencies_ms, 0.5), percentile(f.latencies_ms, 0.99),
                percentile(f.latencies_ms, 1.0));
    std::printf("%s: loop CPU, one core: %.2f %% with a %s connected and idle (target <= 2 %%), %.2f %% with none\n", how,
                f.idle_with_device * 100.0, device, f.idle_without * 100.0);
}

// `moves` acts at no fixed phase to any polling, each `act(k)` expected to latch on the board a
// VELOCITY that is positive when `positive(k)`; false (said why) when one never did.
inline bool measure_moves(Figures &f, int moves, ProductArm &arm, int device_id, const std::function<void(int)> &act,
                          const std::function<bool(int)> &positive)
{
    for (int k = 0; k < moves; ++k) {
        run_for(1 + k % 7);
        const auto ms = time_until([&] { act(k); }, [&] {
            const auto v = latched_velocity(arm, device_id);
            return v && *v != 0.0 && (*v > 0) == positive(k);
        });
        if (!ms) {
            std::fprintf(stderr, "move %d never reached the arm\n", k);
            return false;
        }
        f.latencies_ms.push_back(*ms);
    }
    return true;
}

// The idle loads: with the device connected, then after `unplug` once `connected` says so.
inline void measure_idle(Figures &f, int idle_ms, const std::function<void()> &unplug,
                         const std::function<bool()> &connected)
{
    run_for(100);
    f.idle_with_device = cpu_share(idle_ms);
    unplug();
    QElapsedTimer waited;
    waited.start();
    while (connected() && waited.elapsed() < 5000)
        run_for(10);
    run_for(100);
    f.idle_without = cpu_share(idle_ms);
}

// A FIFO in a folder of its own, held open for writing so that its reader never sees a hang-up.
class NodeStandIn {
public:
    NodeStandIn()
    {
        path_ = dir_.filePath(QStringLiteral("node"));
        if (dir_.isValid() && ::mkfifo(QFile::encodeName(path_).constData(), 0600) == 0)
            fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~NodeStandIn()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    NodeStandIn(const NodeStandIn &) = delete;
    NodeStandIn &operator=(const NodeStandIn &) = delete;

    bool ok() const { return fd_ >= 0; }
    const QString &path() const { return path_; }
    // The device reported: the node becomes readable.
    bool report() const { return ::write(fd_, "r", 1) == 1; }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
};

} // namespace controller_bench
