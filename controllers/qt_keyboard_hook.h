#pragma once
// The portable keyboard hook: an event filter on the application that reports the keys reaching
// the station's own windows as the Windows hook reports them. Main-block keys carry their set-1
// scan code and the unshifted name of the key table; the arrows come as 72, 75, 77, 80 named
// "up", "left", "right", "down"; keypad keys are named as Num Lock makes them (the digit when on,
// the arrow or other name when off). The set-1 code comes from the platform's native code: on X11
// the key code less 8 (the arrow block has codes of its own); on Windows the scan code itself,
// whose bit 0x100 marks the extended keys (the arrow block beside the keypad). Auto-repeats are dropped: a held
// key is one press, also when the toolkit did not see a repeat as one (on X11 a release is not
// reported while the server still holds the key down). Callbacks run on the GUI thread. Nothing
// here logs a key.
#include "controllers/keyboard_hook.h"

#include <QObject>

#include <map>
#include <optional>

class QKeyEvent;

class QtKeyboardHook : public QObject, public KeyboardHook {
    Q_OBJECT
public:
    explicit QtKeyboardHook(QObject *parent = nullptr);
    ~QtKeyboardHook() override;

    void register_key(int scan_code, Callback callback) override;

    // Whose native key codes the toolkit's key events carry.
    enum class NativeCodes { X11, Windows };
    static NativeCodes platform_codes();

    // How a key event is reported; nothing for an auto-repeat or a key without a native code.
    static std::optional<KeyboardHookEvent> translate(const QKeyEvent &event,
                                                      NativeCodes codes = platform_codes());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::multimap<int, Callback> callbacks_;
};
