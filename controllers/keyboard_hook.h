#pragma once
// What the keyboard controller needs of a keyboard hook: a callback per scan code, called with the
// key's scan code, its name and "down" or "up". The callback may run on the hook's own thread.
// Registering a scan code twice gives its events twice.
#include <QString>

#include <functional>

struct KeyboardHookEvent {
    static inline const QString DOWN = QStringLiteral("down");
    static inline const QString UP = QStringLiteral("up");

    int scan_code = 0;
    QString name;
    QString event_type;
    // The platform's own code of the physical key (0 when the hook has none). Unlike the scan
    // code it tells the keypad from the arrow block, and unlike the name it does not change with
    // Num Lock or Shift, so a release is matched to its press by it.
    int native_code = 0;
    bool operator==(const KeyboardHookEvent &) const = default;
};

class KeyboardHook {
public:
    using Callback = std::function<void(const KeyboardHookEvent &)>;
    virtual ~KeyboardHook() = default;
    virtual void register_key(int scan_code, Callback callback) = 0;
    // Whether keys reach the hook while no window of the station has the focus (a system-wide
    // hook). Without that, a key let go meanwhile is never heard of.
    virtual bool sees_unfocused_keys() const { return false; }
};
