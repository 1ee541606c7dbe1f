#pragma once
// A keyboard hook and a window focus that tests drive: the hook calls the registered callbacks
// (from whatever thread the test calls it on), the focus says what the test sets and counts how
// often the window was raised.
#include "controllers/keyboard_focus.h"
#include "controllers/keyboard_hook.h"

#include <map>
#include <memory>

class FakeKeyboardHook : public KeyboardHook {
public:
    struct State {
        std::multimap<int, Callback> callbacks;
        bool sees_unfocused = false;
    };
    explicit FakeKeyboardHook(std::shared_ptr<State> state = std::make_shared<State>()) : state_(std::move(state)) {}
    void register_key(int scan_code, Callback callback) override { state_->callbacks.emplace(scan_code, std::move(callback)); }
    bool sees_unfocused_keys() const override { return state_->sees_unfocused; }
    const std::shared_ptr<State> &state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// Reports a key to every callback of its scan code, as a hook does (`native_code` 0: a hook that
// gives none).
inline void hook_key(FakeKeyboardHook::State &hook, int scan_code, const QString &name, bool down, int native_code = 0)
{
    const KeyboardHookEvent e{scan_code, name, down ? KeyboardHookEvent::DOWN : KeyboardHookEvent::UP, native_code};
    const auto [first, last] = hook.callbacks.equal_range(scan_code);
    for (auto it = first; it != last; ++it)
        it->second(e);
}

class FakeKeyboardFocus : public KeyboardFocus {
public:
    bool window_focused() const override { return window_; }
    bool text_input_focused() const override { return text_; }
    void raise_window() override { ++raised; }
    void set_window(bool focused)
    {
        if (focused == window_)
            return;
        window_ = focused;
        emit window_focus_changed(focused);
    }
    void set_text(bool focused)
    {
        if (focused == text_)
            return;
        text_ = focused;
        emit text_input_focus_changed(focused);
    }
    int raised = 0;

private:
    bool window_ = true;
    bool text_ = false;
};
