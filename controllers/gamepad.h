#pragma once
// The gamepad's device side: twenty named inputs (GamepadController), and the reader loop that
// turns the reader's raw events into their states and values (InputsGamepadController).
//
// The loop runs on the GUI thread's event loop: every pass reads what the pad reported since the
// last one, so inputs and the mappings behind them change only on that thread. Without a pad it
// rescans once a second. A pad that goes away releases every input and zeroes every value first,
// so whatever the mappings drove is stopped by their own handlers.
#include "controllers/controller_base.h"
#include "controllers/gamepad_reader.h"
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
    // A pass every POLL_PERIOD while a pad is held; without one the next scan waits RESCAN_PERIOD more.
    static inline std::chrono::milliseconds POLL_PERIOD{1};
    static inline std::chrono::milliseconds RESCAN_PERIOD{1000};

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
    GamepadReader &reader() const { return *reader_; }
    gamepad_tables::Platform platform() const { return platform_; }

private:
    void scan();
    void drop_pad();
    void set_button(const QString &name, bool pressed);
    void schedule();

    std::unique_ptr<GamepadReader> reader_;
    gamepad_tables::Platform platform_;
    const gamepad_tables::ButtonTable &buttons_;
    bool holding_ = false;
    QTimer timer_;
};
