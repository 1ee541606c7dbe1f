#include "controllers/keyboard_controller.h"

#include "controllers/keyboard_keys.h"
#include "hc_logging.h"

#include <QMetaObject>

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
    }
    // Two keys are shown as "-"; a mapping that names "-" binds the main-row one.
    if (main_minus)
        input_dict[QStringLiteral("-")] = main_minus;

    connect(focus_.get(), &KeyboardFocus::window_focus_changed, this, &KeyboardController::on_window_focus);
    connect(focus_.get(), &KeyboardFocus::text_input_focus_changed, this, [this](bool typing) {
        if (typing)
            release_all_inputs();
    });
    set_connected(true);
}

KeyboardController::~KeyboardController()
{
    hook_.reset();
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
    for (const KeyboardHookEvent &e : events) {
        if (!applying())
            continue;
        if (Button *button = button_for(e.scan_code, e.name))
            button->set_state(e.event_type == KeyboardHookEvent::DOWN);
    }
}

void KeyboardController::on_window_focus(bool focused)
{
    if (focused)
        return;
    if (active_on_minimise_) {
        focus_->raise_window();
        // A hook that hears only the station's windows would miss the release of a key held now.
        if (!hook_->sees_unfocused_keys())
            release_all_inputs();
        return;
    }
    log()->info("Out of Window focus: Toggling buttons off.");
    release_all_inputs();
}
