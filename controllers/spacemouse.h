#pragma once
// The 3D mouse's device side: eight named inputs (SpacemouseController), and the loop that keeps
// them at the reader's latest state (PYSpacemouseController).
//
// The loop runs on the GUI thread's event loop. A mouse whose HID path is a device node that can
// be watched (hidraw) is read when the node shows a report, plus a pass at least every
// WATCH_BACKSTOP; any other is read every POLL_PERIOD. Whether it is still plugged in is asked of
// the HID enumeration only every PRESENCE_PERIOD (a read error tells at once): enumerating on
// every pass would cost more than the reads. A mouse that goes away releases every input and
// zeroes every value first, so whatever the mappings drove is stopped by their own handlers;
// without a mouse an open is tried every RESCAN_PERIOD.
#include "controllers/controller_base.h"
#include "controllers/device_node_watch.h"
#include "controllers/spacemouse_reader.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// A 3D-mouse button: the only kind whose pair may carry a direction-modifier sign of 0.
class SpacemouseButton : public Button {
    Q_OBJECT
public:
    using Button::Button;
    bool is_spacemouse_button() const override { return true; }
};

class SpacemouseController : public Controller {
    Q_OBJECT
public:
    explicit SpacemouseController(QObject *parent = nullptr);
};

class PYSpacemouseController : public SpacemouseController {
    Q_OBJECT
public:
    static inline std::chrono::milliseconds POLL_PERIOD{1};
    static inline std::chrono::milliseconds RESCAN_PERIOD{1000};
    static inline std::chrono::milliseconds PRESENCE_PERIOD{1000};
    static inline std::chrono::milliseconds WATCH_BACKSTOP{100};

    explicit PYSpacemouseController(std::unique_ptr<SpacemouseReader> reader, QObject *parent = nullptr);
    ~PYSpacemouseController() override;

    // Every state read, before the inputs change (the picture follows these).
    hc::CallbackRegistry<const SpacemouseState &> on_state;

    void start();
    void stop();
    bool running() const { return timer_.isActive(); }
    // One pass: open when none is open, check presence when due, read and set the inputs.
    void poll();
    // The inputs from a state: "X" = y, "Y" = -x, "Z" = z, then roll, pitch, yaw, and the buttons.
    void apply(const SpacemouseState &state);

    bool holding() const { return open_; }
    // Whether the open mouse is read on its node's reports rather than polled.
    bool watching() const { return bool(watch_); }

    // The clock of the presence checks (tests move it by hand).
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

private:
    void drop();
    void schedule();
    void forget_watch();

    std::unique_ptr<SpacemouseReader> reader_;
    bool open_ = false;
    std::chrono::steady_clock::time_point presence_checked_;
    QTimer timer_;
    std::unique_ptr<DeviceNodeWatch> watch_;
};
