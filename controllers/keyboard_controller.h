#pragma once
// The keyboard's device side: one button per accepted key (keyboard_keys), pressed and released
// by the hook's events.
//
// The hook only queues its events, from whatever thread it calls on; they are applied on the
// GUI thread, in order, as soon as the loop gets to them, so buttons and mappings change only
// there. An event is applied only while a window of the station has the focus (or
// `active_on_minimise` is set) and no text input has it: typing a name or a password never drives
// an arm. Losing the window focus without `active_on_minimise`, or a text input taking it,
// releases every key, so nothing stays latched behind a key whose release will not be seen. With
// `active_on_minimise` the window is raised again instead; keys held then are released too unless
// the hook hears keys outside the station.
// A release ends what its own press started, matched on the key's native code (the scan code
// when the hook has none): keypad 8 pressed as "NUM 8" and let go after Shift or Num Lock made it
// "UP" releases "NUM 8".
// Keys are never logged: the hook sees passwords too.
#include "controllers/controller_base.h"
#include "controllers/keyboard_focus.h"
#include "controllers/keyboard_hook.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class KeyboardController : public Controller {
    Q_OBJECT
    Q_PROPERTY(bool active_on_minimise READ active_on_minimise WRITE set_active_on_minimise NOTIFY
                   active_on_minimise_changed)
public:
    KeyboardController(std::unique_ptr<KeyboardHook> hook, std::unique_ptr<KeyboardFocus> focus,
                       QObject *parent = nullptr);
    ~KeyboardController() override;

    bool active_on_minimise() const { return active_on_minimise_; }
    void set_active_on_minimise(bool active);

    // The button of a (scan code, key name) the hook reports, or null for a key not accepted.
    Button *button_for(int scan_code, const QString &name) const;

    // Safe from any thread: queues the event and makes sure a drain follows.
    void queue_event(const KeyboardHookEvent &event);
    // Applies every queued event (GUI thread).
    void drain();

    KeyboardFocus &focus() const { return *focus_; }

signals:
    void active_on_minimise_changed();

private:
    bool applying() const;
    void on_window_focus(bool focused);
    void apply(const KeyboardHookEvent &event);
    // Lets go of every key, and forgets which key pressed what.
    void release_every_key();

    // The button each physical key that is down pressed, by native code (minus the scan code
    // when the hook gives no native code).
    std::map<int, Button *> pressed_by_key_;

    std::map<std::pair<int, QString>, Button *> table_;
    std::unique_ptr<KeyboardFocus> focus_;
    bool active_on_minimise_ = false;
    std::mutex queue_mutex_;
    std::deque<KeyboardHookEvent> queue_;
    bool drain_pending_ = false;
    // Last: the hook goes first, so no callback reaches a controller being torn down.
    std::unique_ptr<KeyboardHook> hook_;
};
