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
//
// One more arm of the same kind sits on a UDP link (half duplex, as the station sets links up) to
// an arm stand-in in a thread of its own, whose sixth board never answers. It prints the spacing
// of the VELOCITY frames for joint 1 as they arrive at the arm: evenly paced, they come every
// 50 ms; bunched, several come in the same instant. Fails when none arrived.
#include "control_load.h"
#include "load_measures.h"
#include "udp_arm_stand_in.h"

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

    // The arm on UDP: joint 1 watched, board 6 silent.
    UdpArmStandIn udp_arm(1, JOINTS);
    CommConnection udp_link;
    udp_link.name = QStringLiteral("UDP arm");
    udp_link.set_type(CommType::UDP);
    udp_link.config_connection(ConnectionConfig{QString::number(udp_arm.port()), QStringLiteral("127.0.0.1")});
    BenchArm udp_bench_arm;
    udp_bench_arm.name = QStringLiteral("UDP arm");
    udp_bench_arm.set_connection(&udp_link);
    for (int k = 1; k <= JOINTS; ++k)
        udp_bench_arm.set_control_value(k, int(PacketID::VELOCITY), 0.05, GAMEPAD);
    int status = 0;

    WakeupReference reference;
    QElapsedTimer clock;
    clock.start();
    double cpu0 = 0;
    qint64 start_ns = 0;
    QTimer::singleShot(WARMUP_MS, [&] {
        reference.start();
        std::printf("simulated connections up: %d of %d\n", load.ready(), ARMS);
        load.begin_measure();
        udp_arm.begin_measure();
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
        const auto arrivals = udp_arm.arrivals();
        std::vector<double> spacing;
        int bunched = 0;
        for (size_t i = 1; i < arrivals.size(); ++i) {
            spacing.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
            if (spacing.back() < 5.0)
                ++bunched;
        }
        std::printf("UDP arm, half duplex, one board silent: %zu VELOCITY frames for joint 1 at the arm, %.1f per second "
                    "(expected %.0f)\n",
                    arrivals.size(), double(arrivals.size()) / elapsed, control_constants::CONTROL_LOOP_FREQUENCY);
        if (spacing.empty()) {
            std::printf("FAILED: no VELOCITY frame reached the UDP arm\n");
            status = 1;
        } else {
            std::printf("frame spacing at the arm: min %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms (period %.0f ms); "
                        "%d of %zu frames came less than 5 ms after the one before\n",
                        percentile(spacing, 0.0), percentile(spacing, 0.5), percentile(spacing, 0.99),
                        percentile(spacing, 1.0), PERIOD_MS, bunched, spacing.size());
        }
        app.quit();
    });
    const int loop = app.exec();
    udp_bench_arm.remove_self();
    return loop != 0 ? loop : status;
}
