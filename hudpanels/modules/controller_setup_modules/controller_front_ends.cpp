/*
 * Each accessor returns the first existing front end of its kind and, only if there is none and
 * `make` is true, builds one through made(). A second call therefore finds the earlier object
 * instead of making another.
 */
#include "hudpanels/modules/controller_setup_modules/controller_front_ends.h"

#include "controllers/gamepad_v4.h"
#include "controllers/hc_keyboard.h"
#include "controllers/spacemouse_v4.h"

#include <QCoreApplication>
#include <QDir>

namespace controller_front_ends {

namespace {

// The defaults are loaded before the operator's file, so the file's settings go on top of them;
// the reverse order would let the defaults overwrite them.
template <typename T>
T *made(T *front_end, const char *defaults_file)
{
    front_end->setParent(QCoreApplication::instance());
    front_end->defaults_path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("controllers/") + QLatin1String(defaults_file));
    front_end->load_default_mappings();
    front_end->load_from_file();
    return front_end;
}

} // namespace

GamepadV4 *gamepad(bool make)
{
    if (!GamepadV4::instances().empty())
        return GamepadV4::instances().front();
    if (!make)
        return nullptr;
    return made(new GamepadV4(), "defaults.json");
}

SpacemouseV4 *spacemouse(bool make)
{
    if (!SpacemouseV4::instances().empty())
        return SpacemouseV4::instances().front();
    if (!make)
        return nullptr;
    return made(new SpacemouseV4(), SpacemouseV4::DEFAULTS_FILE);
}

HCKeyboard *keyboard(bool make)
{
    if (HCKeyboard *keys = HCKeyboard::instance())
        return keys;
    if (!make)
        return nullptr;
    return made(new HCKeyboard(), HCKeyboard::DEFAULTS_FILE);
}

} // namespace controller_front_ends
