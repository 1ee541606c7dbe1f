#pragma once
// Keeps every arm's connection in step with the station's simulator switch (simulator_enabled of
// the global settings): switching it on moves each arm, one after another, to a connection of
// simulated boards; switching it off moves each back to its real connection. The product setup
// panel and the emergency stop call enable/disable directly; those set the switch themselves
// afterwards without starting a second pass.
//
// Passes never interleave: a pass, whoever started it, waits for the one before it, so an arm is
// never switched by two passes at once and the last request is the one that holds.
#include "HC_Core/async_tools.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <functional>

class GlobalSettings;

class SimulatorModeManager : public QObject {
    Q_OBJECT
    // Shown by panels; nothing in the station drives it.
    Q_PROPERTY(bool simulator_mode READ simulator_mode WRITE set_simulator_mode NOTIFY simulator_modeChanged)

public:
    // Brings every live arm to simulation (true) or back to its real connection (false), one
    // after another. It is the products' part: this package knows nothing of them.
    using ArmPass = std::function<QCoro::Task<>(bool simulate)>;

    // The one manager; nullptr until it is made.
    static SimulatorModeManager *instance();

    // Binds the switch of `settings` (the global settings when null). A second manager throws
    // std::runtime_error and leaves the first in place.
    explicit SimulatorModeManager(ArmPass pass, GlobalSettings *settings = nullptr, QObject *parent = nullptr);
    ~SimulatorModeManager() override;

    // Every arm to simulation, then the switch on; gives true.
    QCoro::Task<bool> enable_simulator_mode();
    // Every arm back to its real connection, then the switch off.
    QCoro::Task<> disable_simulator_mode();
    // Runs `work` after every pass asked for before it, and keeps later passes waiting until it
    // is done (an arm that switches itself goes through here too).
    QCoro::Task<> serialised(std::function<QCoro::Task<>()> work);
    // A pass is running or waiting.
    bool busy() const { return mutex_.locked(); }

    bool simulator_mode() const { return simulator_mode_; }
    void set_simulator_mode(bool on);

signals:
    void simulator_modeChanged(bool on);

private:
    void bind_switch();
    void unbind_switch();
    // Starts a pass that brings the arms to the switch's value at the time the pass runs.
    void on_switch_changed();
    QCoro::Task<> follow_switch();
    QCoro::Task<> run_pass(bool simulate);
    QCoro::Task<> pass_and_set_switch(bool simulate);

    ArmPass pass_;
    QPointer<GlobalSettings> settings_;
    QMetaObject::Connection binding_;
    hc::AsyncLock mutex_;
    bool simulator_mode_ = false;
};
