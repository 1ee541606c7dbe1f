#pragma once
// The control load of a full station, for benchmarks: 16 arms, each on its own simulated
// connection (simulated joints in the real connection server process), each with controls enabled
// and a velocity latched on every joint, so every arm's control task sends its demands 20 times a
// second. The arms also poll every joint's MODE and POSITION by heartbeat and run their boards'
// watchdogs, and the connection manager's loop runs, as in the station.
//
// It records when each arm's control pass sent, so a benchmark can print the control-send jitter:
// how far each interval between two passes is from the control period. On a loaded machine the
// scheduler alone makes wake-ups late; WakeupReference gives that figure for scale.
#include "built_codec_library.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "load_measures.h"
#include "products/arm_configuration_file.h"
#include "products/base_products.h"

#include <QCborValue>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace control_load {

constexpr int ARMS = 16;
constexpr int JOINTS = 6;
constexpr int GAMEPAD = 1;
inline const double PERIOD_MS = std::chrono::duration<double, std::milli>(control_constants::CONTROL_PERIOD).count();

// Wakes on the control period grid with an absolute sleep and records how late each wake-up is.
class WakeupReference : public ReferenceThread {
public:
    WakeupReference() : ReferenceThread([next = now()]() mutable {
        const long period_ns = long(PERIOD_MS * 1e6);
        next.tv_nsec += period_ns;
        next.tv_sec += next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const timespec woke = now();
        return double(woke.tv_sec - next.tv_sec) * 1e3 + double(woke.tv_nsec - next.tv_nsec) * 1e-6;
    })
    {
    }

private:
    static timespec now()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }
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

inline QCborValue simulated_joints()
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

inline QCoro::Task<bool> make_simulated(CommConnection *c, QCborValue joints)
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

// The sixteen arms and their connections, started on a running Qt event loop.
class ControlLoad {
public:
    // For comparisons: the manager's pass period (HC_BENCH_PASS_MS), no control demands
    // (HC_BENCH_NO_DEMANDS), controls held off (HC_BENCH_NO_TASK).
    bool start(const QString &program)
    {
        if (!server_ && !start_server(program))
            return false;
        QFile config(dir_.filePath(QStringLiteral("arm_configurations.json")));
        if (!config.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the arm configuration\n");
            return false;
        }
        nlohmann::json joints = nlohmann::json::array(), bars = nlohmann::json::array();
        for (int k = 0; k < JOINTS; ++k) {
            joints.push_back({{"name", "joint_" + std::to_string(k)}});
            bars.push_back({{"type", "circular"}});
        }
        const nlohmann::json entry{{"visualisation", {{"joints", joints}}}, {"joint_limit_visualisation", {{"joints", bars}}}};
        config.write(QByteArray::fromStdString(nlohmann::json{{"BenchArm", entry}}.dump()));
        config.close();
        arm_configuration_file::set_path(dir_.filePath(QStringLiteral("arm_configurations.json")));

        const bool demands = !qEnvironmentVariableIsSet("HC_BENCH_NO_DEMANDS");

        const QCborValue sim = simulated_joints();
        pass_times_.assign(ARMS, {});
        clock_.start();
        for (int a = 0; a < ARMS; ++a) {
            links_.push_back(std::make_unique<CommConnection>());
            links_.back()->name = QStringLiteral("SIM %1").arg(a);
            arms_.push_back(std::make_unique<BenchArm>());
            BenchArm &arm = *arms_.back();
            arm.name = QStringLiteral("Arm %1").arg(a);
            arm.set_connection(links_.back().get());
            if (qEnvironmentVariableIsSet("HC_BENCH_NO_TASK"))
                held_.push_back(arm.hold_controls("bench"));
            for (int k = 1; k <= JOINTS && demands; ++k)
                arm.set_control_value(k, int(PacketID::VELOCITY), 0.05, GAMEPAD);
            // One time stamp per pass: the first joint's packet.
            arm.add_control_packet_callback([&times = pass_times_[size_t(a)], this](int device, int, const std::vector<double> &) {
                if (device == 1)
                    times.push_back(clock_.nsecsElapsed());
            });
            [](CommConnection *c, QCborValue j, int *count) -> QCoro::Task<> {
                try {
                    const bool up = co_await make_simulated(c, j);
                    if (up)
                        ++*count;
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(c->name), e.what());
                }
            }(links_.back().get(), sim, &ready_);
        }
        return true;
    }

    // The connection server child, its client and the connection manager, with a plain sending
    // switch that is on; start() calls it when nothing else did. Other products of a benchmark may
    // be put on simulated connections of this server before the load's own arms.
    bool start_server(const QString &program)
    {
        // Without the shell nobody owns sending, and it stays off: this load owns a plain switch.
        sending_switch::install_plain(true);
        QString error;
        server_ = hc_hud::ConnectionServerProcess::start(program, &error);
        if (!server_) {
            std::fprintf(stderr, "the connection server did not start: %s\n", qPrintable(error));
            return false;
        }
        client_ = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server_->take_instruction_pipe()), [] {});
        manager_ = std::make_unique<ConnectionManager>();
        if (qEnvironmentVariableIsSet("HC_BENCH_PASS_MS"))
            ConnectionManager::pass_sleep = std::chrono::milliseconds(qEnvironmentVariableIntValue("HC_BENCH_PASS_MS"));
        manager_->external_load();
        return true;
    }

    ~ControlLoad()
    {
        for (auto &arm : arms_)
            arm->remove_self();
        arms_.clear();
        if (manager_)
            manager_->remove_self();
        links_.clear();
        if (server_)
            server_->terminate();
    }

    int ready() const { return ready_; }
    // Forgets the passes so far: what follows is measured.
    void begin_measure()
    {
        for (auto &t : pass_times_)
            t.clear();
    }
    size_t passes() const
    {
        size_t n = 0;
        for (const auto &t : pass_times_)
            n += t.size();
        return n;
    }
    // How far each interval between two passes of an arm was from the control period, in ms.
    std::vector<double> jitter_ms() const
    {
        std::vector<double> jitter;
        for (const auto &t : pass_times_) {
            for (size_t i = 1; i < t.size(); ++i)
                jitter.push_back(std::abs(double(t[i] - t[i - 1]) * 1e-6 - PERIOD_MS));
        }
        return jitter;
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<hc_hud::ConnectionServerProcess> server_;
    std::unique_ptr<ConnectionClient> client_;
    std::unique_ptr<ConnectionManager> manager_;
    std::vector<std::unique_ptr<CommConnection>> links_;
    std::vector<std::unique_ptr<BenchArm>> arms_;
    std::vector<HoldSwitch::Hold> held_;
    std::vector<std::vector<qint64>> pass_times_;
    QElapsedTimer clock_;
    int ready_ = 0;
};

} // namespace control_load
