// Control load of a full station (control_load.h): 16 arms on simulated connections, controls
// enabled at 20 Hz on every joint.
//
// Prints the CPU time per second of this (GUI) process and the control-send jitter: for every
// arm, how far each interval between two control passes is from the control period.
// Targets: under 5 % of one core, p99 jitter under 5 ms.
//
// On a loaded machine the scheduler alone makes wake-ups late. For scale, a plain thread waking on
// the same period grid reports its own lateness next to the control-send jitter: what exceeds it is
// the event loop's doing.
#include "control_load.h"
#include "load_measures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace control_load;

namespace {

constexpr int MEASURE_SECONDS = 10;
constexpr int WARMUP_MS = 3000;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    use_built_codec_library();

    ControlLoad load;
    if (!load.start(QStringLiteral(HC_HUD_PROGRAM)))
        return 1;

    WakeupReference reference;
    QElapsedTimer clock;
    clock.start();
    double cpu0 = 0;
    qint64 start_ns = 0;
    QTimer::singleShot(WARMUP_MS, [&] {
        reference.start();
        std::printf("simulated connections up: %d of %d\n", load.ready(), ARMS);
        load.begin_measure();
        cpu0 = process_cpu_seconds();
        start_ns = clock.nsecsElapsed();
    });
    QTimer::singleShot(WARMUP_MS + MEASURE_SECONDS * 1000, [&] {
        const double elapsed = double(clock.nsecsElapsed() - start_ns) * 1e-9;
        const double cpu = (process_cpu_seconds() - cpu0) / elapsed;
        const std::vector<double> jitter = load.jitter_ms();
        std::printf("%d arms x %d joints on simulated connections, controls enabled at %.0f Hz, %.1f s measured\n",
                    ARMS, JOINTS, control_constants::CONTROL_LOOP_FREQUENCY, elapsed);
        std::printf("control passes: %.1f per second per arm (expected %.0f)\n", double(load.passes()) / elapsed / ARMS,
                    control_constants::CONTROL_LOOP_FREQUENCY);
        std::printf("GUI process CPU: %.2f%% of one core (target under 5%%)\n", cpu * 100);
        std::printf("control-send jitter: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu periods (target p99 under 5 ms)\n",
                    percentile(jitter, 0.5), percentile(jitter, 0.99), percentile(jitter, 1.0), jitter.size());
        double avg[1] = {0};
        if (getloadavg(avg, 1) == 1)
            std::printf("machine load average (1 min): %.1f on %u cores\n", avg[0], std::thread::hardware_concurrency());
        const std::vector<double> late = reference.stop();
        std::printf("for scale, a plain thread's wake-up lateness on the same grid: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0));
        if (load.ready() < ARMS || load.passes() == 0 || jitter.empty()) {
            std::fprintf(stderr, "the work was not done, no figure holds: %d of %d connections up, %ld control passes, "
                                 "%zu periods measured\n",
                         load.ready(), ARMS, long(load.passes()), jitter.size());
            app.exit(1);
            return;
        }
        app.quit();
    });
    return app.exec();
}
