#pragma once
// The gamepad's device side: twenty named inputs (GamepadController), and the reader loop that
// turns the reader's raw events into their states and values (InputsGamepadController).
//
// The loop runs on the GUI thread's event loop: every pass reads what the pad reported since the
// last one, so inputs and the mappings behind them change only on that thread. Without a pad it
// rescans once a second. A pad that goes away releases every input and zeroes every value first,
// so whatever the mappings drove is stopped by their own handlers.
//
// A pad whose device node can be watched (every pad SDL reads through evdev or hidraw) is read
// when the node shows it reported, plus a slow backstop pass: a still pad wakes nothing. A pad
// without one (Windows, virtual pads) is polled every POLL_PERIOD, still faster than most pads
// report (125 to 250 Hz) while waking the loop half as often as a 1 ms poll.
#include "controllers/controller_base.h"
#include "controllers/gamepad_reader.h"
#include "controllers/device_node_watch.h"
#include "controllers/gamepad_tables.h"

#include <QTimer>

#include <chrono>
#include <memory>

class GamepadController : public Controller {
    Q_OBJECT
public:
    explicit GamepadController(QObject *parent = nullptr);
};

class InputsGamepadController : public GamepadController {
    Q_OBJECT
public:
    // A pass every POLL_PERIOD while a pad without a watched node is held; without a pad the next
    // scan waits RESCAN_PERIOD more. With a watched node, a pass follows each report, one more
    // POLL_PERIOD later (the watch may hear of a report before the reader's copy of it is there),
    // and one at least every WATCH_BACKSTOP (unplugs that only the reader sees).
    static inline std::chrono::milliseconds POLL_PERIOD{2};
    static inline std::chrono::milliseconds RESCAN_PERIOD{1000};
    static inline std::chrono::milliseconds WATCH_BACKSTOP{100};

    InputsGamepadController(std::unique_ptr<GamepadReader> reader,
                            gamepad_tables::Platform platform = gamepad_tables::current_platform(),
                            QObject *parent = nullptr);
    ~InputsGamepadController() override;

    // Every raw event, before the inputs change (the gamepad picture follows these).
    hc::CallbackRegistry<const GamepadEvent &> on_event;

    // The polling loop on the event loop.
    void start();
    void stop();
    bool running() const { return timer_.isActive(); }

    // One pass: scan when no pad is held, then read and handle what is pending.
    void poll();
    // One raw event, as a pass handles it.
    void handle_event(const GamepadEvent &event);

    bool holding() const { return holding_; }
    // Whether the held pad is read on its node's reports rather than polled.
    bool watching() const { return bool(watch_); }
    GamepadReader &reader() const { return *reader_; }
    gamepad_tables::Platform platform() const { return platform_; }

private:
    void scan();
    void drop_pad();
    void set_button(const QString &name, bool pressed);
    void schedule();
    void watch_node();
    void forget_watch();

    std::unique_ptr<GamepadReader> reader_;
    gamepad_tables::Platform platform_;
    const gamepad_tables::ButtonTable &buttons_;
    bool holding_ = false;
    QTimer timer_;
    std::unique_ptr<DeviceNodeWatch> watch_;
};
