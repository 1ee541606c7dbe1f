/*
 * Builds the keyboard's device side from the given or default hook and focus source, tracks the
 * newest keyboard through one static pointer, and binds default mappings to an arm before handing
 * them over for installing.
 */
#include "controllers/hc_keyboard.h"

#include "controllers/first_product.h"
#include "controllers/qt_keyboard_focus.h"
#include "controllers/qt_keyboard_hook.h"

namespace {
HCKeyboard *&current_keyboard()
{
    static HCKeyboard *keyboard = nullptr;
    return keyboard;
}
} // namespace

HCKeyboard *HCKeyboard::instance() { return current_keyboard(); }

HCKeyboard::HCKeyboard(std::unique_ptr<KeyboardHook> hook, std::unique_ptr<KeyboardFocus> focus, QObject *parent)
    : SingleMappingController(QStringLiteral("Keyboard"), SETTINGS_FILE, DEFAULTS_FILE, parent)
{
    current_keyboard() = this;
    if (!hook)
        hook = std::make_unique<QtKeyboardHook>();
    if (!focus)
        focus = std::make_unique<QtKeyboardFocus>();
    set_device_side(std::make_unique<KeyboardController>(std::move(hook), std::move(focus)));
}

HCKeyboard::~HCKeyboard()
{
    // A newer keyboard may have taken the pointer since; clearing it regardless would lose that
    // one.
    if (current_keyboard() == this)
        current_keyboard() = nullptr;
}

KeyboardController *HCKeyboard::keys() const { return static_cast<KeyboardController *>(controller()); }

void HCKeyboard::load_default_mappings()
{
    std::vector<ControllerMapping *> defaults = read_defaults();
    if (ProductArm *arm = first_of<ProductArm>())
        for (ControllerMapping *d : defaults)
            for (InputMapping *m : d->input_mappings())
                if (!m->demand_type_str().isEmpty())
                    m->set_product(arm);
    // The arm is set before this call because the list is moved away here.
    install_defaults(std::move(defaults), 0);
}
