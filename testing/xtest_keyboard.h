#pragma once
// Real key presses for tests: key events made by the X server's XTEST extension on the test
// display, so they reach the focused window with the server's own key codes, auto-repeat and
// Num Lock, exactly as a typed key does. Also a plain X window outside the test program that can
// take the focus, as another program's window would.
//
// The display is shared by every test that runs at the same time: a test using this must run on
// its own (RUN_SERIAL), or another test's window may take the keys.
#include <memory>

class XTestKeyboard {
public:
    // X key codes of the keys the tests press (the server's evdev key map).
    static constexpr unsigned W = 25;
    static constexpr unsigned A = 38;
    static constexpr unsigned D = 40;
    static constexpr unsigned KEYPAD_8 = 80;
    static constexpr unsigned RIGHT = 114;
    static constexpr unsigned LEFT = 113;

    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    // The display opened and the extension there.
    bool ok() const;

    // A key pressed or let go; the server has it when this returns.
    void key(unsigned keycode, bool down);
    void tap(unsigned keycode);
    unsigned num_lock_keycode() const;
    bool num_lock() const;
    // Toggles Num Lock with its key when it is not as asked.
    void set_num_lock(bool on);
    // How the server repeats a held key (its auto-repeat), on or off.
    void set_auto_repeat(bool on);

    // A mapped window of another client, given the input focus.
    void focus_other_window();
    // The focus back to the window of that X id.
    void focus_window(unsigned long window_id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
