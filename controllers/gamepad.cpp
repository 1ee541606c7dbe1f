/*
 * Turns a pad's raw events into the states and values of named inputs. A single-shot timer runs
 * poll, which scans while no pad is held, reads the pending events and passes them in order to
 * handle_event; schedule then picks the next delay. When the pad's device node can be watched, the
 * watch's signals run the same poll, so both wake-ups share one path. holding_ records whether a
 * pad is held, and drop_pad is what clears it.
 */
#include "controllers/gamepad.h"

#include "HC_Core/qt_format.h"
#include "hc_logging.h"

#include <cstdlib>

namespace {
const std::shared_ptr<spdlog::logger> &log()
{
    static const auto logger = getLogger("controllers.gamepad");
    return logger;
}
} // namespace

GamepadController::GamepadController(QObject *parent) : Controller(parent)
{
    // The tables decide the kind of each input: "Left Trigger" is a value of the trigger table and
    // becomes a Trigger, "Left Stick X" becomes a Joystick, and "A", found in neither, a Button.
    const auto &triggers = gamepad_tables::trigger_table();
    const auto &sticks = gamepad_tables::stick_table();
    auto named = [](const std::map<QString, QString> &table, const QString &name) {
        for (const auto &[code, input] : table)
            if (input == name)
                return true;
        return false;
    };
    for (const QString &name : gamepad_tables::input_names()) {
        if (named(triggers, name))
            add_input<Trigger>(name);
        else if (named(sticks, name))
            add_input<Joystick>(name);
        else
            add_input<Button>(name);
    }
}

InputsGamepadController::InputsGamepadController(std::unique_ptr<GamepadReader> reader,
                                                 gamepad_tables::Platform platform, QObject *parent)
    : GamepadController(parent), reader_(std::move(reader)), platform_(platform),
      buttons_(gamepad_tables::button_table(platform))
{
    // Each pass arms the next one itself, because the delay depends on whether that pass left a
    // pad held and watched.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        poll();
        schedule();
    });
}

InputsGamepadController::~InputsGamepadController()
{
    timer_.stop();
    // With the watch already destroyed, forget_watch inside drop_pad has nothing to do and leaves
    // no deferred deletion behind.
    watch_.reset();
    if (holding_)
        drop_pad();
}

void InputsGamepadController::start()
{
    // A running timer keeps its deadline, so a repeated start does not postpone the next pass.
    if (!timer_.isActive())
        schedule();
}

void InputsGamepadController::stop() { timer_.stop(); }

void InputsGamepadController::schedule()
{
    // By default this is 2 + 1000 = 1002 ms without a pad, 100 ms with a watched one and 2 ms with
    // a polled one.
    if (!holding_)
        timer_.start(POLL_PERIOD + RESCAN_PERIOD);
    else
        timer_.start(watch_ ? WATCH_BACKSTOP : POLL_PERIOD);
}

void InputsGamepadController::watch_node()
{
    QString node;
    try {
        node = reader_->wake_node();
    } catch (const std::exception &e) {
        log()->warn("The gamepad's device node is unknown: {}", e.what());
    }
    watch_ = DeviceNodeWatch::open(node);
    if (!watch_) {
        log()->debug("The gamepad is polled every {} ms", POLL_PERIOD.count());
        return;
    }
    log()->debug("The gamepad is read when {} reports", node);
    connect(watch_.get(), &DeviceNodeWatch::activity, this, [this] {
        // The timer being active is what counts as running, so reports that arrive after stop are
        // ignored.
        if (!running())
            return;
        poll();
        // Restarting replaces the backstop with a pass 2 ms from now, after which schedule returns
        // to the slow period. If poll dropped the pad, the timer already running brings the next
        // scan.
        if (holding_)
            timer_.start(POLL_PERIOD);
    });
    connect(watch_.get(), &DeviceNodeWatch::gone, this, [this] {
        // Until the reader itself says the pad is gone, it is polled.
        forget_watch();
        if (!running())
            return;
        poll();
        // With watch_ now null this picks POLL_PERIOD while the pad is still held, or the rescan
        // delay if poll dropped it.
        schedule();
    });
}

void InputsGamepadController::forget_watch()
{
    if (!watch_)
        return;
    // It may be the watch's own signal that got here.
    watch_->disconnect(this);
    // Ownership is given up and deletion left to the event loop, since the object may still be
    // emitting.
    watch_.release()->deleteLater();
}

void InputsGamepadController::scan()
{
    const auto pads = reader_->enumerate();
    if (pads.empty() || !reader_->hold(0))
        return;
    holding_ = true;
    log()->info("Controller Connected: {}", pads.front());
    watch_node();
    set_connected(true);
}

void InputsGamepadController::drop_pad()
{
    // The state is cleared first and a failing release is only logged, so set_connected(false) is
    // still reached.
    holding_ = false;
    forget_watch();
    try {
        reader_->release();
    } catch (const std::exception &e) {
        log()->warn("Letting the gamepad go failed: {}", e.what());
    }
    set_connected(false);
}

void InputsGamepadController::poll()
{
    try {
        if (!holding_)
            scan();
        // A scan that took a pad falls through to read it in the same pass.
        if (!holding_)
            return;
        const auto events = reader_->read();
        for (const GamepadEvent &e : events)
            handle_event(e);
    } catch (const GamepadUnplugged &) {
        log()->warn("Controller Disconnected");
        drop_pad();
    } catch (const GamepadOsError &) {
        log()->warn("Controller Disconnected");
        drop_pad();
    } catch (const std::exception &e) {
        // The pad stays held after any other exception and the next pass tries again. The two
        // pad-gone types derive from std::runtime_error, so their handlers must stay above this
        // one.
        log()->error("Unexpected Controller Error {}", e.what());
    }
}

void InputsGamepadController::set_button(const QString &name, bool pressed)
{
    if (auto *button = qobject_cast<Button *>(input(name)))
        button->set_state(pressed);
}

void InputsGamepadController::handle_event(const GamepadEvent &event)
{
    on_event.dispatch(event);
    const QString &code = event.code;
    if (code == gamepad_tables::HAT_X || code == gamepad_tables::HAT_Y) {
        const QString plus = code + QLatin1Char('+');
        const QString minus = code + QLatin1Char('-');
        // A centred hat does not say which side it came from, so both are released.
        if (event.state == 0) {
            set_button(buttons_.at(plus), false);
            set_button(buttons_.at(minus), false);
            return;
        }
        // Straight from one side to the other: the side left behind is released first.
        set_button(buttons_.at(event.state > 0 ? minus : plus), false);
        // For ABS_HAT0Y at -1, "Down" has just been released and "Up" is pressed here.
        set_button(buttons_.at(event.state > 0 ? plus : minus), true);
        return;
    }
    if (const auto it = buttons_.find(code); it != buttons_.end()) {
        set_button(it->second, event.state > 0);
        return;
    }
    if (const auto it = gamepad_tables::trigger_table().find(code); it != gamepad_tables::trigger_table().end()) {
        if (auto *pot = qobject_cast<PotentiometerInput *>(input(it->second)))
            pot->set_value(event.state / gamepad_tables::TRIGGER_FULL_SCALE);
        return;
    }
    if (const auto it = gamepad_tables::stick_table().find(code); it != gamepad_tables::stick_table().end()) {
        // Values within the rest band become exactly 0 and the others are not rescaled: 128 gives
        // 0, 129 gives 129 / 32768, about 0.004, and -32768 gives -1.0.
        const int state = std::abs(event.state) <= gamepad_tables::STICK_REST ? 0 : event.state;
        if (auto *pot = qobject_cast<PotentiometerInput *>(input(it->second)))
            pot->set_value(state / gamepad_tables::STICK_FULL_SCALE);
    }
}
