#pragma once
// What the gamepad needs of the platform's reader: re-enumerate the connected pads, take one,
// read what it reported since the last read, and say when it is gone. Events carry the Linux
// input subsystem's code names on every platform ("BTN_SOUTH", "ABS_HAT0X", "ABS_Z", ...), the
// state as those codes have it (buttons 0/1, the D-pad -1/0/+1, triggers 0..255, sticks
// -32768..32767) and the event type (EV_KEY, EV_ABS).
#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

struct GamepadEvent {
    static constexpr int EV_KEY = 1;
    static constexpr int EV_ABS = 3;

    QString code;
    int state = 0;
    int ev_type = EV_KEY;
    bool operator==(const GamepadEvent &) const = default;
};

// The held pad is gone (unplugged).
class GamepadUnplugged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system failed the read; the pad counts as gone.
class GamepadOsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GamepadReader {
public:
    virtual ~GamepadReader() = default;
    // Scans again; the names of the connected pads, first one first.
    virtual std::vector<QString> enumerate() = 0;
    // Takes pad `index` of the last enumeration; false when it cannot be opened.
    virtual bool hold(int index) = 0;
    // Lets the held pad go.
    virtual void release() = 0;
    // Every event pending for the held pad, in order (none: empty). Throws GamepadUnplugged or
    // GamepadOsError when the pad is gone.
    virtual std::vector<GamepadEvent> read() = 0;
    // The device node of the held pad, which becomes readable whenever the pad reports (empty
    // when there is none, as for virtual pads and on Windows: the gamepad then polls).
    virtual QString wake_node() const { return {}; }
};
