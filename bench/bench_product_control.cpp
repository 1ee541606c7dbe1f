// Control load of a full station: 16 arms, each on its own simulated connection (simulated joints
// in the real connection server process), each with controls enabled and a velocity latched on
// every joint, so every arm's control task sends its demands 20 times a second. The arms also
// poll every joint's MODE and POSITION by heartbeat and run their boards' watchdogs, and the
// connection manager's loop runs, as in the station.
//
// Prints the CPU time per second of this (GUI) process and the control-send jitter: for every
// arm, how far each interval between two control passes is from the control period.
// Targets: under 5 % of one core, p99 jitter under 5 ms.
//
// On a loaded machine the scheduler alone makes wake-ups late. For scale, a plain thread waking on
// the same period grid reports its own lateness next to the control-send jitter: what exceeds it is
// the event loop's doing.
#include "built_codec_library.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"
#include "connection_server_process.h"
#include "load_measures.h"
#include "products/arm_configuration_file.h"
#include "products/base_products.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int ARMS = 16;
constexpr int JOINTS = 6;
constexpr int MEASURE_SECONDS = 10;
constexpr int WARMUP_MS = 3000;
constexpr int GAMEPAD = 1;
const double PERIOD_MS = std::chrono::duration<double, std::milli>(control_constants::CONTROL_PERIOD).count();

// Wakes on the control period grid with an absolute sleep and records how late each wake-up is.
class WakeupReference {
public:
    WakeupReference()
    {
        thread_ = std::thread([this] {
            const long period_ns = long(PERIOD_MS * 1e6);
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (!stop_) {
                next.tv_nsec += period_ns;
                next.tv_sec += next.tv_nsec / 1000000000L;
                next.tv_nsec %= 1000000000L;
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double late_ms = double(now.tv_sec - next.tv_sec) * 1e3 + double(now.tv_nsec - next.tv_nsec) * 1e-6;
                if (recording_)
                    lateness_.push_back(late_ms);
            }
        });
    }
    ~WakeupReference()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void start() { recording_ = true; }
    // Only after stop(): the thread no longer touches the list.
    std::vector<double> stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return lateness_;
    }

private:
    std::atomic<bool> stop_{false}, recording_{false};
    std::vector<double> lateness_;
    std::thread thread_;
};

class JointBoard : public Device {
public:
    explicit JointBoard(int id) : Device(nullptr, id) { register_property("position", position); }
    Observable<double> position;
};

// A six-joint arm without kinematics, its last joint the base.
class BenchArm : public ProductArm {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("BenchArm"), .bases = {&ProductArm::static_class()}});
        return c;
    }
    static ArmBoards boards()
    {
        ArmBoards b;
        for (int k = 1; k <= JOINTS; ++k)
            b.joints.push_back(&b.add<JointBoard>(k));
        b.devices = b.pos_preset_devices = b.joints;
        b.base_device = b.mounting_position_device = b.joints.back();
        return b;
    }
    static std::vector<int> ids()
    {
        std::vector<int> out;
        for (int k = 1; k <= JOINTS; ++k)
            out.push_back(k);
        return out;
    }
    BenchArm() : ProductArm(static_class(), ids(), boards()) {}
};

QCborValue simulated_joints()
{
    SimulatorSettings settings;
    for (int k = 1; k <= JOINTS; ++k) {
        SimulatedJointSpec joint;
        joint.device_id = k;
        joint.max_position = 3.0;
        joint.min_position = -3.0;
        joint.factory_max_position = 3.0;
        joint.factory_min_position = -3.0;
        settings.joints.push_back(joint);
    }
    return QCborValue::fromVariant(settings.to_params().value(0));
}

QCoro::Task<bool> make_simulated(CommConnection *c, QCborValue joints)
{
    c->set_half_duplex(false);
    // Named results: g++ 12 mishandles co_await on temporaries inside expressions.
    DeviceConnection *link = co_await c->wait_for_link();
    if (!link)
        co_return false;
    c->set_type(CommType::SIMULATOR);
    const bool configured = co_await c->set_simulator(joints, std::nullopt, std::nullopt);
    const int started = co_await c->start();
    co_return configured && started == 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    use_built_codec_library();

    QTemporaryDir dir;
    {
        QFile config(dir.filePath(QStringLiteral("arm_configurations.json")));
        if (!config.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the arm configuration\n");
            return 1;
        }
        nlohmann::json joints = nlohmann::json::array(), bars = nlohmann::json::array();
        for (int k = 0; k < JOINTS; ++k) {
            joints.push_back({{"name", "joint_" + std::to_string(k)}});
            bars.push_back({{"type", "circular"}});
        }
        const nlohmann::json entry{{"visualisation", {{"joints", joints}}}, {"joint_limit_visualisation", {{"joints", bars}}}};
        config.write(QByteArray::fromStdString(nlohmann::json{{"BenchArm", entry}}.dump()));
    }
    arm_configuration_file::set_path(dir.filePath(QStringLiteral("arm_configurations.json")));

    QString error;
    auto server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
    if (!server) {
        std::fprintf(stderr, "the connection server did not start: %s\n", qPrintable(error));
        return 1;
    }
    ConnectionClient client(std::make_unique<PipeConnection>(server->take_instruction_pipe()), [] {});
    ConnectionManager manager;
    // For comparisons: the manager's pass period (HC_BENCH_PASS_MS), no control demands (HC_BENCH_NO_DEMANDS).
    if (qEnvironmentVariableIsSet("HC_BENCH_PASS_MS"))
        ConnectionManager::pass_sleep = std::chrono::milliseconds(qEnvironmentVariableIntValue("HC_BENCH_PASS_MS"));
    const bool demands = !qEnvironmentVariableIsSet("HC_BENCH_NO_DEMANDS");

    const QCborValue joints = simulated_joints();
    std::vector<std::unique_ptr<CommConnection>> links;
    std::vector<std::unique_ptr<BenchArm>> arms;
    std::vector<HoldSwitch::Hold> held;
    std::vector<std::vector<qint64>> pass_times(ARMS);
    QElapsedTimer clock;
    clock.start();
    int ready = 0;
    for (int a = 0; a < ARMS; ++a) {
        links.push_back(std::make_unique<CommConnection>());
        links.back()->name = QStringLiteral("SIM %1").arg(a);
        arms.push_back(std::make_unique<BenchArm>());
        BenchArm &arm = *arms.back();
        arm.name = QStringLiteral("Arm %1").arg(a);
        arm.set_connection(links.back().get());
        if (qEnvironmentVariableIsSet("HC_BENCH_NO_TASK"))
            held.push_back(arm.hold_controls("bench"));
        for (int k = 1; k <= JOINTS && demands; ++k)
            arm.set_control_value(k, int(PacketID::VELOCITY), 0.05, GAMEPAD);
        // One time stamp per pass: the first joint's packet.
        arm.add_control_packet_callback([&times = pass_times[size_t(a)], &clock](int device, int, const std::vector<double> &) {
            if (device == 1)
                times.push_back(clock.nsecsElapsed());
        });
        [](CommConnection *c, QCborValue j, int *count) -> QCoro::Task<> {
            try {
                const bool up = co_await make_simulated(c, j);
                if (up)
                    ++*count;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(c->name), e.what());
            }
        }(links.back().get(), joints, &ready);
    }
    manager.external_load();

    WakeupReference reference;
    double cpu0 = 0;
    qint64 start_ns = 0;
    QTimer::singleShot(WARMUP_MS, [&] {
        reference.start();
        std::printf("simulated connections up: %d of %d\n", ready, ARMS);
        for (auto &t : pass_times)
            t.clear();
        cpu0 = process_cpu_seconds();
        start_ns = clock.nsecsElapsed();
    });
    QTimer::singleShot(WARMUP_MS + MEASURE_SECONDS * 1000, [&] {
        const double elapsed = double(clock.nsecsElapsed() - start_ns) * 1e-9;
        const double cpu = (process_cpu_seconds() - cpu0) / elapsed;
        std::vector<double> jitter;
        size_t passes = 0;
        for (const auto &t : pass_times) {
            passes += t.size();
            for (size_t i = 1; i < t.size(); ++i)
                jitter.push_back(std::abs(double(t[i] - t[i - 1]) * 1e-6 - PERIOD_MS));
        }
        std::printf("%d arms x %d joints on simulated connections, controls enabled at %.0f Hz, %.1f s measured\n",
                    ARMS, JOINTS, control_constants::CONTROL_LOOP_FREQUENCY, elapsed);
        std::printf("control passes: %.1f per second per arm (expected %.0f)\n", double(passes) / elapsed / ARMS,
                    control_constants::CONTROL_LOOP_FREQUENCY);
        std::printf("GUI process CPU: %.2f%% of one core (target under 5%%)\n", cpu * 100);
        std::printf("control-send jitter: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu periods (target p99 under 5 ms)\n",
                    percentile(jitter, 0.5), percentile(jitter, 0.99), percentile(jitter, 1.0), jitter.size());
        double load[1] = {0};
        if (getloadavg(load, 1) == 1)
            std::printf("machine load average (1 min): %.1f on %u cores\n", load[0], std::thread::hardware_concurrency());
        const std::vector<double> late = reference.stop();
        std::printf("for scale, a plain thread's wake-up lateness on the same grid: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0));
        app.quit();
    });
    const int status = app.exec();
    for (auto &arm : arms)
        arm->remove_self();
    arms.clear();
    manager.remove_self();
    links.clear();
    server->terminate();
    return status;
}
