#include "controllers/keyboard_controller.h"

#include "controllers/keyboard_keys.h"
#include "hc_logging.h"

#include <QMetaObject>

#include <algorithm>

namespace {
const std::shared_ptr<spdlog::logger> &log()
{
    static const auto logger = getLogger("controllers.keyboard_controller");
    return logger;
}
} // namespace

KeyboardController::KeyboardController(std::unique_ptr<KeyboardHook> hook, std::unique_ptr<KeyboardFocus> focus,
                                       QObject *parent)
    : Controller(parent), focus_(std::move(focus)), hook_(std::move(hook))
{
    Button *main_minus = nullptr;
    for (const keyboard_keys::Key &key : keyboard_keys::accepted_keys()) {
        Button *button = add_input<Button>(key.display);
        table_[{key.scan_code, key.name}] = button;
        if (key.display == QLatin1String("-") && !main_minus)
            main_minus = button;
        hook_->register_key(key.scan_code, [this](const KeyboardHookEvent &e) { queue_event(e); });
        // Let go however it happened (focus lost, the device side released everything): no key
        // is holding it any more.
        connect(button, &Button::state_changed, this, [this, button](bool down) {
            if (!down)
                std::erase_if(pressed_by_key_, [button](const auto &entry) { return entry.second == button; });
        });
    }
    // Two keys are shown as "-"; a mapping that names "-" binds the main-row one.
    if (main_minus)
        input_dict[QStringLiteral("-")] = main_minus;

    connect(focus_.get(), &KeyboardFocus::window_focus_changed, this, &KeyboardController::on_window_focus);
    connect(focus_.get(), &KeyboardFocus::text_input_focus_changed, this, [this](bool typing) {
        if (typing)
            release_every_key();
    });
    set_connected(true);
}

KeyboardController::~KeyboardController()
{
    hook_.reset();
    release_every_key();
}

void KeyboardController::release_every_key()
{
    pressed_by_key_.clear();
    release_all_inputs();
}

void KeyboardController::set_active_on_minimise(bool active)
{
    if (active == active_on_minimise_)
        return;
    active_on_minimise_ = active;
    emit active_on_minimise_changed();
}

Button *KeyboardController::button_for(int scan_code, const QString &name) const
{
    const auto it = table_.find({scan_code, name});
    return it == table_.end() ? nullptr : it->second;
}

void KeyboardController::queue_event(const KeyboardHookEvent &event)
{
    {
        const std::lock_guard lock(queue_mutex_);
        queue_.push_back(event);
        if (drain_pending_)
            return;
        drain_pending_ = true;
    }
    QMetaObject::invokeMethod(this, &KeyboardController::drain, Qt::QueuedConnection);
}

bool KeyboardController::applying() const
{
    return !focus_->text_input_focused() && (focus_->window_focused() || active_on_minimise_);
}

void KeyboardController::drain()
{
    std::deque<KeyboardHookEvent> events;
    {
        const std::lock_guard lock(queue_mutex_);
        events.swap(queue_);
        drain_pending_ = false;
    }
    for (const KeyboardHookEvent &e : events)
        if (applying())
            apply(e);
}

void KeyboardController::apply(const KeyboardHookEvent &e)
{
    const int key = e.native_code ? e.native_code : -e.scan_code;
    const auto held_by_another = [this](Button *b) {
        return std::any_of(pressed_by_key_.begin(), pressed_by_key_.end(),
                           [b](const auto &entry) { return entry.second == b; });
    };
    if (e.event_type == KeyboardHookEvent::DOWN) {
        Button *button = button_for(e.scan_code, e.name);
        if (!button)
            return;
        // Pressed again under another name before its release was seen: the old press ends.
        if (const auto old = pressed_by_key_.find(key); old != pressed_by_key_.end() && old->second != button) {
            Button *before = old->second;
            pressed_by_key_.erase(old);
            if (!held_by_another(before))
                before->set_state(false);
        }
        pressed_by_key_[key] = button;
        button->set_state(true);
        return;
    }
    // The release of a key ends what its press started, whatever the key is called now.
    Button *button = nullptr;
    if (const auto it = pressed_by_key_.find(key); it != pressed_by_key_.end()) {
        button = it->second;
        pressed_by_key_.erase(it);
    } else {
        button = button_for(e.scan_code, e.name);
    }
    // Another key that is still down holds the same button.
    if (button && !held_by_another(button))
        button->set_state(false);
}

void KeyboardController::on_window_focus(bool focused)
{
    if (focused)
        return;
    if (active_on_minimise_) {
        focus_->raise_window();
        // A hook that hears only the station's windows would miss the release of a key held now.
        if (!hook_->sees_unfocused_keys())
            release_every_key();
        return;
    }
    log()->info("Out of Window focus: Toggling buttons off.");
    release_every_key();
}
