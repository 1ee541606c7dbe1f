/*
 * Lets keys act without window focus, but only once the operator has confirmed it. Switching on
 * moves the drawn switch and opens the question without touching the keyboard; answer then writes
 * the flag and closes the question. Switching off needs no answer. The flag itself lives in the
 * keyboard's key object, the drawn state in the card, and one signal covers both.
 */
#include "hudpanels/modules/controller_setup_modules/keyboard_setup.h"

#include "controllers/hc_keyboard.h"
#include "hudpanels/modules/controller_setup_modules/controller_front_ends.h"

ExpandedKeyboardSetup::ExpandedKeyboardSetup(HCKeyboard *keyboard, QObject *parent)
    : ExpandedControllerSetup(keyboard, parent), keyboard_(keyboard)
{
    switch_on_ = active_on_minimise();
    if (keyboard && keyboard->keys())
        connect(keyboard->keys(), &KeyboardController::active_on_minimise_changed, this,
                &ExpandedKeyboardSetup::active_on_minimise_changed);
}

bool ExpandedKeyboardSetup::active_on_minimise() const
{
    return keyboard_ && keyboard_->keys() && keyboard_->keys()->active_on_minimise();
}

void ExpandedKeyboardSetup::set_flag(bool on)
{
    if (keyboard_ && keyboard_->keys())
        keyboard_->keys()->set_active_on_minimise(on);
}

void ExpandedKeyboardSetup::set_switch(bool on)
{
    // A repeat of the settled position changes nothing, so a confirmed switch does not ask again.
    if (on == switch_on_ && !confirm_open_)
        return;
    switch_on_ = on;
    if (on) {
        confirm_open_ = true;
    } else {
        confirm_open_ = false;
        set_flag(false);
    }
    emit active_on_minimise_changed();
}

void ExpandedKeyboardSetup::answer(bool yes)
{
    // An answer with no open question is dropped, so a late or second one cannot set the flag.
    if (!confirm_open_)
        return;
    confirm_open_ = false;
    switch_on_ = yes;
    set_flag(yes);
    emit active_on_minimise_changed();
}

KeyboardSetup::KeyboardSetup(QObject *parent) : HandControllerCard([](bool make) -> HCController * { return controller_front_ends::keyboard(make); }, parent) {}

ExpandedControllerSetup *KeyboardSetup::make_part()
{
    return new ExpandedKeyboardSetup(qobject_cast<HCKeyboard *>(controller()), this);
}
