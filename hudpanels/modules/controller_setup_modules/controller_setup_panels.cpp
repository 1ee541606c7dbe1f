/*
 * Fills the panel registry with one entry for each controller card, pairing a class name and
 * layout with a function that builds the card. The registry's caller passes the menu as the first
 * argument, and that object goes to the card's constructor.
 */
#include "hudpanels/modules/controller_setup_modules/controller_setup_panels.h"

#include "controllers/gamepad_maskedimage.h"
#include "controllers/spacemouse_maskedimage.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup.h"
#include "hudpanels/modules/controller_setup_modules/gamepad_setup.h"
#include "hudpanels/modules/controller_setup_modules/keyboard_setup.h"
#include "hudpanels/modules/controller_setup_modules/spacemouse_setup.h"
#include "hudpanels/panel_registry.h"

namespace {

// The menu that holds the tab keeps the card.
QObject *menu_of(const QVariantList &args) { return args.isEmpty() ? nullptr : args.front().value<QObject *>(); }

// Card needs a static Latin-1 LAYOUT string and a constructor taking a QObject pointer, which is
// null when the argument list is empty.
template <typename Card>
void register_card(const char *name)
{
    panel_registry::register_panel(QString::fromLatin1(name), QString::fromLatin1(Card::LAYOUT),
                                   [](const QVariantList &args) -> QObject * { return new Card(menu_of(args)); });
}

} // namespace

void register_controller_setup_panels()
{
    // The gamepad and 3D-mouse cards show their controller's picture.
    static const bool pictures = [] {
        // The static initialiser runs once per process, while the card registrations below it run
        // on every call.
        GamepadMaskedImage::register_qml_types();
        SpacemouseMaskedImage::register_qml_types();
        return true;
    }();
    Q_UNUSED(pictures);
    register_card<GamepadSetup>("GamepadSetup");
    register_card<SpacemouseSetup>("SpacemouseSetup");
    register_card<KeyboardSetup>("KeyboardSetup");
    register_controller_setup();
}
