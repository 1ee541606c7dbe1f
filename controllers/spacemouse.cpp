/*
 * Turns the states of a 3D mouse reader into input values, one pass at a time. Each timeout runs
 * poll() and then schedule(), which chooses the next delay from whether a mouse is open and
 * whether its node is watched. poll() passes a good state to the listeners and to apply(); a
 * failed presence check or read ends in drop(), after which later passes try to open a mouse
 * again.
 */
#include "controllers/spacemouse.h"

#include "HC_Core/qt_format.h"
#include "hc_logging.h"

namespace {
const std::shared_ptr<spdlog::logger> &log()
{
    static const auto logger = getLogger("controllers.spacemouse");
    return logger;
}
} // namespace

SpacemouseController::SpacemouseController(QObject *parent) : Controller(parent)
{
    // apply() looks the inputs up by these names, so a name changed here must change there too.
    add_input<SpacemouseButton>(QStringLiteral("Left"));
    add_input<SpacemouseButton>(QStringLiteral("Right"));
    for (const char *axis : {"X", "Y", "Z", "Roll", "Pitch", "Yaw"})
        add_input<Joystick>(QString::fromLatin1(axis));
}

PYSpacemouseController::PYSpacemouseController(std::unique_ptr<SpacemouseReader> reader, QObject *parent)
    : SpacemouseController(parent), reader_(std::move(reader))
{
    // Single shot: the next delay starts only after a pass has ended, so slow passes do not pile
    // up, and each delay can differ.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        poll();
        schedule();
    });
}

PYSpacemouseController::~PYSpacemouseController()
{
    timer_.stop();
    // Destroyed directly, so that drop() finds no watch and leaves no deferred delete to an event
    // loop.
    watch_.reset();
    if (open_)
        drop();
}

void PYSpacemouseController::start()
{
    if (!timer_.isActive())
        schedule();
}

void PYSpacemouseController::stop() { timer_.stop(); }

void PYSpacemouseController::schedule()
{
    // With the default periods the delay is 1 + 1000 = 1001 ms without a mouse, 100 ms with a
    // watched one and 1 ms with an unwatched one.
    if (!open_)
        timer_.start(POLL_PERIOD + RESCAN_PERIOD);
    else
        timer_.start(watch_ ? WATCH_BACKSTOP : POLL_PERIOD);
}

void PYSpacemouseController::forget_watch()
{
    if (!watch_)
        return;
    // It may be the watch's own signal that got here.
    watch_->disconnect(this);
    // The pointer is empty at once, so schedule() goes back to POLL_PERIOD, but the object lives
    // until the event loop deletes it. Deleting it here could destroy the sender during its own
    // signal.
    watch_.release()->deleteLater();
}

void PYSpacemouseController::drop()
{
    // Cleared before close(), which may throw: the next pass looks for a mouse either way.
    open_ = false;
    forget_watch();
    try {
        reader_->close();
    } catch (const std::exception &e) {
        log()->warn("Letting the 3D mouse go failed: {}", e.what());
    }
    set_connected(false);
}

void PYSpacemouseController::poll()
{
    // Exceptions end here so that the timer's handler still reaches schedule(). One thrown by
    // read() leaves `open_` true, and the next pass reads again without reopening.
    try {
        if (!open_) {
            if (!reader_->open())
                return;
            open_ = true;
            presence_checked_ = clock();
            log()->info("3D mouse connected: {}", reader_->path());
            watch_ = DeviceNodeWatch::open(QString::fromStdString(reader_->path()));
            if (watch_) {
                connect(watch_.get(), &DeviceNodeWatch::activity, this, [this] {
                    if (!running())
                        return;
                    poll();
                    // One more pass follows shortly after a report, and its timeout returns the
                    // timer to the backstop. If poll() dropped the mouse, the pending timeout
                    // stays and reschedules for the rescan.
                    if (open_)
                        timer_.start(POLL_PERIOD);
                });
                // Until the reader or the enumeration says the mouse is gone, it is polled.
                connect(watch_.get(), &DeviceNodeWatch::gone, this, [this] {
                    forget_watch();
                    // Restarts the timer now, so polling does not first wait out the rest of the
                    // backstop.
                    if (running())
                        schedule();
                });
            }
        }
        if (const auto now = clock(); now - presence_checked_ >= PRESENCE_PERIOD) {
            // Stored before the enumeration, so one that throws is not repeated on every pass.
            presence_checked_ = now;
            if (!reader_->present_paths().contains(reader_->path())) {
                log()->warn("3D mouse disconnected");
                drop();
                return;
            }
        }
        const std::optional<SpacemouseState> state = reader_->read();
        if (!state) {
            log()->warn("3D mouse disconnected");
            drop();
            return;
        }
        set_connected(true);
        on_state.dispatch(*state);
        apply(*state);
    } catch (const std::exception &e) {
        log()->error("Unexpected 3D mouse error {}", e.what());
    }
}

void PYSpacemouseController::apply(const SpacemouseState &state)
{
    auto set = [this](const char *name, double value) {
        if (auto *pot = qobject_cast<PotentiometerInput *>(input(QString::fromLatin1(name))))
            pot->set_value(value);
    };
    auto press = [this](const char *name, bool down) {
        if (auto *button = qobject_cast<Button *>(input(QString::fromLatin1(name))))
            button->set_state(down);
    };
    // A missing flag counts as released: {true} presses "Left" and releases "Right". Flags after
    // the second are ignored.
    press("Left", state.buttons.size() > 0 && state.buttons[0]);
    press("Right", state.buttons.size() > 1 && state.buttons[1]);
    // Pushing the puck forward drives "X", pushing it right drives "Y" negative.
    set("X", state.y);
    set("Y", -state.x);
    set("Z", state.z);
    set("Roll", state.roll);
    set("Pitch", state.pitch);
    set("Yaw", state.yaw);
}
