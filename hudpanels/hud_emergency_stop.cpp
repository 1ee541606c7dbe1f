/*
 * Runs the stop as two chains of one-shot calls on a scheduler: stop_pass reschedules itself while
 * engaged, and standby_pass counts down after a release. Engaging and releasing both cancel
 * whatever is pending before starting their own chain, so the two never interleave. Button,
 * engaged flag and releasing flag are separate state, and phase() is derived from the last two.
 * The holds live in members, so a pass replaces them and a release empties them.
 */
#include "hudpanels/hud_emergency_stop.h"

#include "HC_Core/sending_switch.h"
#include "global_settings.h"
#include "hc_logging.h"

#include <QTimer>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.estop");
    return logger;
}

} // namespace

// ---- QtStopScheduler ----

QtStopScheduler::QtStopScheduler() = default;

QtStopScheduler::~QtStopScheduler()
{
    // Deleting a timer also drops its connection, so no pending call can run against a destroyed
    // scheduler.
    for (auto &[id, timer] : timers_)
        delete timer;
}

int QtStopScheduler::call_later(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // Ids start at 1, which leaves 0 free to mean "nothing pending" in loop_call_ and
    // release_call_.
    const int id = next_id_++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
        // The call may schedule the next one: forget this timer first.
        auto it = timers_.find(id);
        if (it != timers_.end()) {
            // This runs inside the timer's own timeout signal, so deleting it directly would
            // destroy the lambda, and fn with it, mid-call.
            it->second->deleteLater();
            timers_.erase(it);
        }
        fn();
    });
    timers_[id] = timer;
    timer->start(delay);
    return id;
}

void QtStopScheduler::cancel(int id)
{
    auto it = timers_.find(id);
    // A call that already ran or was cancelled is no longer in the map, so cancelling it again
    // does nothing.
    if (it == timers_.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

// ---- HUDEmergencyStop ----

HUDEmergencyStop::HUDEmergencyStop(const MainScreenServices &services, GlobalSettings *settings,
                                   std::unique_ptr<StopScheduler> scheduler, QObject *parent)
    : QObject(parent), services_(services),
      scheduler_(scheduler ? std::move(scheduler) : std::make_unique<QtStopScheduler>())
{
    if (settings) {
        // The signal reports only later changes, so the current value is read here. Without
        // settings, simulator mode stays off.
        simulator_enabled_ = settings->simulator_enabled();
        connect(settings, &GlobalSettings::simulator_enabledChanged, this, &HUDEmergencyStop::set_simulator_enabled);
    }
}

HUDEmergencyStop::~HUDEmergencyStop()
{
    // Both chains capture this, so neither may outlive the object.
    cancel_loop();
    cancel_release();
}

void HUDEmergencyStop::release_holds()
{
    demand_hold_.release();
    control_holds_.clear();
    master_arm_holds_.clear();
}

QString HUDEmergencyStop::phase() const
{
    // Tested first because enable_estop sets this flag while releasing_ may still be true.
    if (estop_enabled_)
        return QStringLiteral("engaged");
    return releasing_ ? QStringLiteral("releasing") : QStringLiteral("released");
}

template <typename Fn>
void HUDEmergencyStop::for_every_arm(Fn fn)
{
    if (!services_.arms)
        return;
    for (const auto &arm : services_.arms()) {
        // One arm that fails must not keep the stop from the others.
        try {
            fn(*arm);
        } catch (const std::exception &e) {
            log()->error("Emergency stop: an arm could not be reached: {}", e.what());
        }
    }
}

void HUDEmergencyStop::enable_estop()
{
    if (simulator_enabled_) {
        // Nothing real moves in simulator mode: the stop leaves it instead, and stays released.
        if (services_.disable_simulator_mode)
            services_.disable_simulator_mode();
        set_button_down(false);
        return;
    }
    // Each engagement restarts the guard: presses at 0 s and 0.5 s allow a release from 1.5 s on.
    e_stop_press_time_ = scheduler_->now();
    set_button_down(true);
    set_estop_enabled(true);
    // A release still repeating STANDBY would undo the stop.
    cancel_release();
    cancel_loop();
    stop_pass();
}

void HUDEmergencyStop::disable_estop()
{
    set_button_down(false);
    // A second release while the STANDBY passes run ends here and does not restart their count.
    if (!estop_enabled_)
        return;
    set_estop_enabled(false);
    cancel_loop();
    cancel_release();
    release_holds();
    releasing_ = true;
    // set_estop_enabled signalled the phase before releasing_ was set, so it has to be signalled
    // again.
    emit phase_changed();
    standby_pass(STANDBY_REPEATS);
}

void HUDEmergencyStop::stop_pass()
{
    // The call that led here is spent, so its id must not be cancelled later.
    loop_call_ = 0;
    if (!estop_enabled_)
        return;
    if (!demand_hold_.holding())
        demand_hold_ = sending_switch::hold_demands(sending_switch::EMERGENCY_STOP_HOLDER);
    if (services_.stop_all_passthrough) {
        try {
            services_.stop_all_passthrough();
        } catch (const std::exception &e) {
            log()->error("Emergency stop: could not stop the master-arm passthrough: {}", e.what());
        }
    }
    if (services_.hold_master_arms) {
        try {
            // If this throws, nothing is assigned and the previous pass's holds stay in place.
            master_arm_holds_ = services_.hold_master_arms();
        } catch (const std::exception &e) {
            log()->error("Emergency stop: could not stop every master arm: {}", e.what());
        }
    }
    std::vector<HoldSwitch::Hold> control_holds;
    for_every_arm([&control_holds](EmergencyStopArm &arm) {
        // Taken first, so the hold is kept even if one of the next two calls throws.
        control_holds.push_back(arm.hold_controls());
        arm.set_controls_off();
        arm.send_mode_to_all(Mode::DISABLED);
    });
    control_holds_ = std::move(control_holds);
    // The period counts from the end of this pass, since each call is one-shot.
    loop_call_ = scheduler_->call_later(STOP_PERIOD, [this] { stop_pass(); });
}

void HUDEmergencyStop::standby_pass(int remaining)
{
    release_call_ = 0;
    for_every_arm([](EmergencyStopArm &arm) { arm.send_mode_to_all(Mode::STANDBY); });
    // With 3 repeats, passes run at 0, 0.3 and 0.6 s with remaining 3, 2 and 1; the last one
    // schedules nothing and ends the phase.
    if (remaining > 1) {
        release_call_ = scheduler_->call_later(STANDBY_PERIOD, [this, remaining] { standby_pass(remaining - 1); });
    } else {
        releasing_ = false;
        emit phase_changed();
    }
}

void HUDEmergencyStop::cancel_loop()
{
    if (loop_call_)
        scheduler_->cancel(loop_call_);
    loop_call_ = 0;
}

void HUDEmergencyStop::cancel_release()
{
    if (release_call_)
        scheduler_->cancel(release_call_);
    release_call_ = 0;
    if (releasing_) {
        releasing_ = false;
        emit phase_changed();
    }
}

bool HUDEmergencyStop::guard_active() const
{
    // Before the first engagement there is no press time and the guard is off. At exactly 1.0 s it
    // has ended.
    return e_stop_press_time_ && scheduler_->now() - *e_stop_press_time_ < TOUCH_GUARD;
}

bool HUDEmergencyStop::touch_guard()
{
    if (!guard_active())
        return false;
    enable_estop();
    return true;
}

void HUDEmergencyStop::press()
{
    if (touch_guard())
        return;
    if (button_down_)
        disable_estop();
    else
        enable_estop();
}

void HUDEmergencyStop::set_button_down(bool down)
{
    if (button_down_ == down)
        return;
    button_down_ = down;
    emit button_state_changed();
}

void HUDEmergencyStop::set_estop_enabled(bool on)
{
    if (estop_enabled_ == on)
        return;
    estop_enabled_ = on;
    emit estop_enabled_changed();
    emit phase_changed();
}

void HUDEmergencyStop::set_simulator_enabled(bool on)
{
    if (simulator_enabled_ == on)
        return;
    // Only the flag changes here: passes already scheduled go on, and enable_estop reads it when
    // next called.
    simulator_enabled_ = on;
    emit simulator_enabled_changed();
}
