/*
 * Runs the arm pass under one coroutine lock, whether a change of the settings switch or a direct
 * enable or disable call asked for it. A switch change queues a task that reads the switch once it
 * holds the lock. A direct call carries its own target, runs the pass first and writes the switch
 * afterwards. Both hold a guarded pointer to the manager and test it after waiting, since the
 * manager can be destroyed meanwhile.
 */
#include "simulator_mode_manager/simulator_mode_manager.h"

#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"

#include <stdexcept>

namespace {

SimulatorModeManager *g_instance = nullptr;

const auto &log()
{
    static const auto logger = getLogger("simulator_mode_manager");
    return logger;
}

} // namespace

SimulatorModeManager *SimulatorModeManager::instance() { return g_instance; }

SimulatorModeManager::SimulatorModeManager(ArmPass pass, GlobalSettings *settings, QObject *parent)
    : QObject(parent), pass_(std::move(pass)), settings_(settings ? settings : GlobalSettings::instance())
{
    if (g_instance)
        throw std::runtime_error("Only one instance of SimulatorModeManager is allowed");
    if (!pass_)
        throw std::invalid_argument("SimulatorModeManager needs the pass that switches the arms");
    // Set only after both checks: a constructor that throws runs no destructor, so an earlier
    // assignment would leave a dangling pointer.
    g_instance = this;
    bind_switch();
}

SimulatorModeManager::~SimulatorModeManager()
{
    unbind_switch();
    if (g_instance == this)
        g_instance = nullptr;
}

void SimulatorModeManager::set_simulator_mode(bool on)
{
    if (simulator_mode_ == on)
        return;
    simulator_mode_ = on;
    emit simulator_modeChanged(on);
}

void SimulatorModeManager::bind_switch()
{
    // A second connection would start two passes for each change of the switch.
    if (settings_ && !binding_)
        binding_ = connect(settings_, &GlobalSettings::simulator_enabledChanged, this,
                           [this](bool) { on_switch_changed(); });
}

void SimulatorModeManager::unbind_switch()
{
    if (binding_)
        disconnect(binding_);
    binding_ = {};
}

void SimulatorModeManager::on_switch_changed()
{
    hc_asyncio::create_task(follow_switch(), "simulator_mode_switch");
}

QCoro::Task<> SimulatorModeManager::serialised(std::function<QCoro::Task<>()> work)
{
    // The guard lives in the coroutine's frame, so the lock is held until work finishes or throws.
    auto guard = co_await mutex_.lock();
    co_await work();
}

QCoro::Task<> SimulatorModeManager::run_pass(bool simulate)
{
    // A copy: the pass may outlive the manager.
    const ArmPass pass = pass_;
    try {
        co_await pass(simulate);
    } catch (const std::exception &e) {
        // The exception ends here, so after a failed pass pass_and_set_switch still sets the
        // switch and enable_simulator_mode still gives true.
        log()->error("Switching the arms {} simulation failed: {}", simulate ? "to" : "from", e.what());
    }
}

QCoro::Task<> SimulatorModeManager::follow_switch()
{
    QPointer<SimulatorModeManager> self(this);
    auto guard = co_await mutex_.lock();
    // The switch's value now, not when it changed: a later change has its own pass queued.
    if (!self || !self->settings_)
        co_return;
    // Setting on, off, on in quick succession queues three passes, and all three run with on.
    co_await self->run_pass(self->settings_->simulator_enabled());
}

QCoro::Task<> SimulatorModeManager::pass_and_set_switch(bool simulate)
{
    QPointer<SimulatorModeManager> self(this);
    auto guard = co_await mutex_.lock();
    if (!self)
        co_return;
    co_await self->run_pass(simulate);
    // Tested again because the manager or the settings may have gone while the pass was suspended.
    if (!self || !self->settings_)
        co_return;
    // Unbound while we set it, so our own change starts no second pass.
    self->unbind_switch();
    self->settings_->set_simulator_enabled(simulate);
    self->bind_switch();
}

QCoro::Task<bool> SimulatorModeManager::enable_simulator_mode()
{
    co_await pass_and_set_switch(true);
    co_return true;
}

QCoro::Task<> SimulatorModeManager::disable_simulator_mode() { co_await pass_and_set_switch(false); }
