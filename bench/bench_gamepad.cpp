// The gamepad's latency and load: a virtual SDL pad in front of the real reader and the gamepad's
// polling loop on the event loop, driving a first-line arm through the default mapping.
// Prints the time from a stick's move to the arm's latched VELOCITY (p50, p99, max), and the CPU
// the polling loop takes with a pad connected and idle, and with none.
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "controllers/gamepad_v4.h"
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

#include <cstdio>
#include <cstdlib>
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
    }

    arm_configuration_file::set_path(QStringLiteral(HC_BUILD_ROOT "/products/arm_configurations.json"));
    register_product_classes();
    sending_switch::install_plain(true);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");
    SelectedDeviceManager selection;
    auto product = ProductClass::find(QStringLiteral("ProductVelto5"))->create();
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    arm->name = QStringLiteral("Bench arm");
    const int base = arm->joints_list()[4]->device_id();

    GamepadV4 gamepad({}, gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QStringLiteral(HC_BUILD_ROOT "/controllers/defaults.json");
    gamepad.load_default_mappings();
    auto pad = std::make_unique<VirtualSdlPad>();
    QElapsedTimer waited;
    waited.start();
    while (!gamepad.controller()->connected() && waited.elapsed() < 5000)
        run_for(10);
    if (!gamepad.controller()->connected()) {
        std::fprintf(stderr, "the virtual pad was not found\n");
        return 1;
    }

    std::vector<double> latencies_ms;
    QElapsedTimer clock;
    for (int k = 0; k < moves; ++k) {
        const int raw = k % 2 ? 30000 : -30000;
        clock.restart();
        pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, raw);
        for (;;) {
            const auto it = arm->controls.find(base);
            if (it != arm->controls.end() && it->second.packet_id == int(PacketID::VELOCITY) &&
                (it->second.values.front() > 0) == (raw > 0) && it->second.values.front() != 0.0)
                break;
            if (clock.elapsed() > 1000) {
                std::fprintf(stderr, "move %d never reached the arm\n", k);
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        latencies_ms.push_back(double(clock.nsecsElapsed()) * 1e-6);
    }
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    run_for(20);
    std::printf("stick move to latched VELOCITY over %d moves: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 5 ms)\n",
                moves, percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99),
                percentile(latencies_ms, 1.0));

    // Only the polling loop runs from here.
    arm->remove_self();
    product.reset();
    run_for(100);
    const double connected = cpu_share(idle_ms);
    pad->detach();
    run_for(100);
    const double none = cpu_share(idle_ms);
    std::printf("polling loop CPU, one core: %.2f %% with a pad connected and idle (target <= 2 %%), %.2f %% with none "
                "(target <= 0.5 %%)\n",
                connected * 100.0, none * 100.0);
    return 0;
}
