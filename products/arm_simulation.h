#pragma once
// The simulator switch of one arm: moves the arm from its real connection to a new connection of
// simulated boards built from its class's simulation configuration, and back. The move is all or
// nothing: the arm is handed the simulated connection only once it exists, has its boards and has
// started, and a switch that fails leaves the arm where it was. Switches of one arm never
// interleave (the second waits for the first), and an arm that goes away mid-switch is not
// touched again; its simulated connection is still removed from the station and the server.
#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection.h"
#include "simulator_mode_manager/simulation_configuration.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class LinkedProduct;

class ArmSimulation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled NOTIFY simulator_enabledChanged)

public:
    // Longest wait for the connection server to give a new simulated connection its link.
    static inline std::chrono::milliseconds link_ready_timeout{5000};
    // What the simulated connection's name ends with.
    static constexpr const char *SIM_CON_SUFFIX = " SIM_CON";

    // `arm`'s connection and callbacks are what moves; `name` and `config` give the arm's current
    // name and its class's configuration, read at every switch.
    ArmSimulation(LinkedProduct &arm, std::function<QString()> name, std::function<const SimArmConfig &()> config,
                  QObject *parent = nullptr);
    ~ArmSimulation() override;

    bool simulator_enabled() const { return simulator_enabled_; }
    // The real connection while simulated (null otherwise, or when it was removed meanwhile).
    CommConnection *old_connection() const { return old_connection_.data(); }
    // The simulated connection while simulated.
    CommConnection *simulated_connection() const { return simulated_.get(); }

    // [joint list, base comms id or null, compute id or null] of the arm's configuration.
    QVariantList get_simulator_params() const;

    // True when the arm is simulated afterwards.
    QCoro::Task<bool> enable_simulator_mode();
    QCoro::Task<> disable_simulator_mode();

    // For a new arm: when the station's simulator switch is on, switch this arm too, once its
    // construction is over and after any pass already under way.
    void follow_global_switch();
    // The arm is being removed: it is never touched again. Whatever else sits on its simulated
    // connection (a product that took the arm's place) goes back to the real connection at once;
    // the simulated connection itself goes once the removal is over.
    void arm_removed();
    bool arm_gone() const { return arm_gone_; }

signals:
    void simulator_enabledChanged(bool on);

private:
    void set_enabled(bool on);
    // The real connection to go back to: the one the arm had, or the fallback when it was removed.
    CommConnection *real_connection() const;
    QCoro::Task<> drop_simulation();

    LinkedProduct &arm_;
    std::function<QString()> name_;
    std::function<const SimArmConfig &()> config_;
    hc::AsyncLock mutex_;
    bool simulator_enabled_ = false;
    bool arm_gone_ = false;
    QPointer<CommConnection> old_connection_;
    std::unique_ptr<CommConnection> simulated_;
};

// Switches the arms one after another; arms gone meanwhile are skipped and a failing arm does not
// stop the others.
QCoro::Task<> switch_arms(std::vector<QPointer<ArmSimulation>> arms, bool simulate);
// The same for every live arm (ProductArm::instances), in creation order: the simulator mode
// manager's pass.
QCoro::Task<> switch_every_arm(bool simulate);
