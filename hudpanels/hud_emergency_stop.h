#pragma once
// The emergency stop. Engaged, it holds every motion demand (only override frames carry one),
// holds every arm's controls off and switches them off, sends MODE [DISABLED] to every device on
// each arm's connection, again every 0.3 s until released, and holds every master arm of either
// kind stopped. It holds demands, never the reading of arms: positions, states and heartbeats
// keep coming, so the operator sees that the arms really stopped. Released, it gives back exactly
// the holds it took (a tool that still holds its own keeps it) and sends MODE [STANDBY] three
// times, 0.3 s apart; each master arm stays stopped until its operator resumes it. For 1.0 s after
// engaging any touch re-engages, so a quick second press cannot release it. In simulator mode the
// stop ends simulator mode instead.
#include "HC_Core/hold_switch.h"
#include "hudpanels/main_screen_services.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class GlobalSettings;
class QTimer;

// Time for the stop: a monotonic clock and one-shot calls, so tests run the sequence on a fake
// clock.
class StopScheduler {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~StopScheduler() = default;
    virtual Clock::time_point now() const = 0;
    // Runs fn once after delay unless cancelled; gives the call's id.
    virtual int call_later(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;
};

// The event loop's timers and the steady clock.
class QtStopScheduler : public StopScheduler {
public:
    QtStopScheduler();
    ~QtStopScheduler() override;
    Clock::time_point now() const override { return Clock::now(); }
    int call_later(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(int id) override;

private:
    std::map<int, QTimer *> timers_;
    int next_id_ = 1;
};

class HUDEmergencyStop : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool estop_enabled READ estop_enabled NOTIFY estop_enabled_changed)
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled NOTIFY simulator_enabled_changed)
    // The stop button: "down" while engaged.
    Q_PROPERTY(QString button_state READ button_state NOTIFY button_state_changed)
    // "released", "engaged" or "releasing" (the standby repetitions are still going).
    Q_PROPERTY(QString phase READ phase NOTIFY phase_changed)

public:
    static inline std::chrono::milliseconds STOP_PERIOD{300};
    static inline std::chrono::milliseconds STANDBY_PERIOD{300};
    static constexpr int STANDBY_REPEATS = 3;
    static inline std::chrono::milliseconds TOUCH_GUARD{1000};

    HUDEmergencyStop(const MainScreenServices &services, GlobalSettings *settings,
                     std::unique_ptr<StopScheduler> scheduler = {}, QObject *parent = nullptr);
    ~HUDEmergencyStop() override;

    void enable_estop();
    void disable_estop();
    // The operator pressed the stop button: within the touch guard the stop engages again,
    // otherwise the button toggles (down engages, up releases).
    Q_INVOKABLE void press();
    // A touch reached the stop widget: true when the touch guard took it (re-engaging the stop).
    Q_INVOKABLE bool touch_guard();
    bool guard_active() const;

    bool estop_enabled() const { return estop_enabled_; }
    bool simulator_enabled() const { return simulator_enabled_; }
    QString button_state() const { return button_down_ ? QStringLiteral("down") : QStringLiteral("normal"); }
    QString phase() const;

signals:
    void estop_enabled_changed();
    void simulator_enabled_changed();
    void button_state_changed();
    void phase_changed();

private:
    void stop_pass();
    void standby_pass(int remaining);
    void set_button_down(bool down);
    void set_estop_enabled(bool on);
    void set_simulator_enabled(bool on);
    void cancel_loop();
    void cancel_release();
    void release_holds();
    template <typename Fn>
    void for_every_arm(Fn fn);

    const MainScreenServices &services_;
    std::unique_ptr<StopScheduler> scheduler_;
    bool estop_enabled_ = false;
    bool simulator_enabled_ = false;
    bool button_down_ = false;
    std::optional<StopScheduler::Clock::time_point> e_stop_press_time_;
    int loop_call_ = 0;
    int release_call_ = 0;
    bool releasing_ = false;
    // What the stop holds while engaged; each pass takes fresh holds before dropping the last
    // pass's, so arms and master arms that appear meanwhile are held too and none is let go.
    HoldSwitch::Hold demand_hold_;
    std::vector<HoldSwitch::Hold> control_holds_;
    std::vector<HoldSwitch::Hold> master_arm_holds_;
};
