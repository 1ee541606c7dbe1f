// The gamepad's latency and load: a virtual SDL pad in front of the real reader and the gamepad's
// loop on the event loop, driving a first-line arm through the default mapping.
// Prints the time from a stick's move to the arm's latched VELOCITY (p50, p99, max), and the CPU
// the loop takes with a pad connected and idle, and with none, for both ways the gamepad reads:
// - polled: a pad without a device node (a virtual pad, and every pad on Windows);
// - node: a pad whose device node is watched. A virtual pad has none, so a FIFO stands in for
//   it, written once per move as the kernel makes a pad's node readable once per report.
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "controllers/gamepad_v4.h"
#include "controllers/sdl_gamepad_reader.h"
#include "load_measures.h"
#include "products/arm_configuration_file.h"
#include "products/base_products.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "virtual_sdl_pad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Runs the event loop for `ms` milliseconds.
void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU share of one core the process used while the loop ran for `ms`.
double cpu_share(int ms)
{
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    run_for(ms);
    return (process_cpu_seconds() - cpu0) / (double(wall.nsecsElapsed()) * 1e-9);
}

// The real SDL reader, saying that the held pad reports through `node`.
class NodeReader : public GamepadReader {
public:
    explicit NodeReader(QString node) : node_(std::move(node)) {}
    std::vector<QString> enumerate() override { return sdl_.enumerate(); }
    bool hold(int index) override { return held_ = sdl_.hold(index); }
    void release() override
    {
        held_ = false;
        sdl_.release();
    }
    std::vector<GamepadEvent> read() override { return sdl_.read(); }
    QString wake_node() const override { return held_ ? node_ : QString(); }

private:
    SdlGamepadReader sdl_{gamepad_tables::Platform::Linux};
    QString node_;
    bool held_ = false;
};

struct Figures {
    std::vector<double> latencies_ms;
    double idle_with_pad = 0.0;
    double idle_without = 0.0;
};

// One gamepad with its own arm and pad: the moves, then the idle loads. `node_fd` is written once
// per move when the gamepad watches a node. Empty figures when the pad or a move got lost.
std::optional<Figures> measure(std::unique_ptr<GamepadReader> reader, int node_fd, int moves, int idle_ms)
{
    auto product = ProductClass::find(QStringLiteral("ProductVelto5"))->create();
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    arm->name = QStringLiteral("Bench arm");
    const int base = arm->joints_list()[4]->device_id();

    GamepadV4 gamepad(std::move(reader), gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QStringLiteral(HC_BUILD_ROOT "/controllers/defaults.json");
    gamepad.load_default_mappings();
    auto pad = std::make_unique<VirtualSdlPad>();
    QElapsedTimer waited;
    waited.start();
    while (!gamepad.controller()->connected() && waited.elapsed() < 5000)
        run_for(10);
    if (!gamepad.controller()->connected()) {
        std::fprintf(stderr, "the virtual pad was not found\n");
        return std::nullopt;
    }
    if ((node_fd >= 0) != gamepad.inputs()->watching()) {
        std::fprintf(stderr, "the gamepad does not read the way this run measures\n");
        return std::nullopt;
    }

    Figures f;
    QElapsedTimer clock;
    for (int k = 0; k < moves; ++k) {
        const int raw = k % 2 ? 30000 : -30000;
        // Moves come at no fixed phase to the polling.
        run_for(1 + k % 7);
        clock.restart();
        pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, raw);
        if (node_fd >= 0 && ::write(node_fd, "r", 1) != 1) {
            std::fprintf(stderr, "the node stand-in cannot be written\n");
            return std::nullopt;
        }
        for (;;) {
            const auto it = arm->controls.find(base);
            if (it != arm->controls.end() && it->second.packet_id == int(PacketID::VELOCITY) &&
                (it->second.values.front() > 0) == (raw > 0) && it->second.values.front() != 0.0)
                break;
            if (clock.elapsed() > 1000) {
                std::fprintf(stderr, "move %d never reached the arm\n", k);
                return std::nullopt;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        f.latencies_ms.push_back(double(clock.nsecsElapsed()) * 1e-6);
    }
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    if (node_fd >= 0)
        (void)!::write(node_fd, "r", 1);
    run_for(20);

    // Only the gamepad's loop runs from here.
    arm->remove_self();
    product.reset();
    run_for(100);
    f.idle_with_pad = cpu_share(idle_ms);
    pad->detach();
    waited.restart();
    while (gamepad.controller()->connected() && waited.elapsed() < 5000)
        run_for(10);
    run_for(100);
    f.idle_without = cpu_share(idle_ms);
    return f;
}

void print(const char *how, const Figures &f)
{
    std::printf("%s: stick move to latched VELOCITY over %zu moves: p50 %.3f ms, p99 %.3f ms, max %.3f ms "
                "(target p99 <= 5 ms)\n",
                how, f.latencies_ms.size(), percentile(f.latencies_ms, 0.5), percentile(f.latencies_ms, 0.99),
                percentile(f.latencies_ms, 1.0));
    std::printf("%s: loop CPU, one core: %.2f %% with a pad connected and idle (target <= 2 %%), %.2f %% with none "
                "(target <= 0.5 %%)\n",
                how, f.idle_with_pad * 100.0, f.idle_without * 100.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int moves = 500;
    int idle_ms = 5000;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        if (a.startsWith(QLatin1String("--moves=")))
            moves = a.mid(8).toInt();
        else if (a.startsWith(QLatin1String("--idle-ms=")))
            idle_ms = a.mid(10).toInt();
        else if (a.startsWith(QLatin1String("--poll-ms=")))
            InputsGamepadController::POLL_PERIOD = std::chrono::milliseconds(a.mid(10).toInt());
    }

    arm_configuration_file::set_path(QStringLiteral(HC_BUILD_ROOT "/products/arm_configurations.json"));
    register_product_classes();
    sending_switch::install_plain(true);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");
    SelectedDeviceManager selection;

    const auto polled = measure(nullptr, -1, moves, idle_ms);
    if (!polled)
        return 1;
    print("polled", *polled);

    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("pad-node"));
    if (!dir.isValid() || ::mkfifo(QFile::encodeName(node).constData(), 0600) != 0) {
        std::fprintf(stderr, "no FIFO to stand in for the pad's node\n");
        return 1;
    }
    // Held open for writing so the gamepad's end never sees a hang-up.
    const int node_fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const auto watched = measure(std::make_unique<NodeReader>(node), node_fd, moves, idle_ms);
    ::close(node_fd);
    if (!watched)
        return 1;
    print("node", *watched);
    return 0;
}
