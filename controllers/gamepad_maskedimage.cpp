/*
 * Lights the parts of the gamepad drawings from raw pad events. event_callback sorts an event by
 * its code into set_button or set_pot, which turn code and state into layer names and switch those
 * layers on every picture in one shared list. The constructor puts a picture on that list;
 * remove_self or the destructor takes it off.
 */
#include "controllers/gamepad_maskedimage.h"

#include "controllers/gamepad_tables.h"

#include <QQmlEngine>

#include <map>

#include <algorithm>

namespace {
// The list does not own the pictures, so each must be off it before it is destroyed.
std::vector<GamepadMaskedImage *> &pictures()
{
    static std::vector<GamepadMaskedImage *> list;
    return list;
}

// Both limits are exclusive: a trigger at 50 stays dark and one at 51 lights. The stick limit is
// wider than STICK_REST, so a stick at 500 already moves its input while the picture shows
// nothing.
constexpr int TRIGGER_LIT = 50;
constexpr int STICK_LIT = 1000;

const std::map<QString, QString> &stick_layers()
{
    static const std::map<QString, QString> m{{QStringLiteral("ABS_X"), QStringLiteral("abs_x")},
                                              {QStringLiteral("ABS_Y"), QStringLiteral("abs_y")},
                                              {QStringLiteral("ABS_RX"), QStringLiteral("abs_rx")},
                                              {QStringLiteral("ABS_RY"), QStringLiteral("abs_ry")}};
    return m;
}
} // namespace

const QStringList &GamepadMaskedImage::layer_names()
{
    // These must match the names set_button and set_pot build: the code in lower case, the dpad_
    // names, and a stick prefix with _pos or _neg.
    static const QStringList names{
        QStringLiteral("btn_east"),  QStringLiteral("btn_north"),  QStringLiteral("btn_west"),
        QStringLiteral("btn_south"), QStringLiteral("btn_start"),  QStringLiteral("btn_select"),
        QStringLiteral("btn_tl"),    QStringLiteral("btn_tr"),     QStringLiteral("btn_thumbl"),
        QStringLiteral("btn_thumbr"), QStringLiteral("dpad_left"), QStringLiteral("dpad_right"),
        QStringLiteral("dpad_up"),   QStringLiteral("dpad_down"),  QStringLiteral("abs_z"),
        QStringLiteral("abs_rz"),    QStringLiteral("abs_x_pos"),  QStringLiteral("abs_x_neg"),
        QStringLiteral("abs_y_pos"), QStringLiteral("abs_y_neg"),  QStringLiteral("abs_rx_pos"),
        QStringLiteral("abs_rx_neg"), QStringLiteral("abs_ry_pos"), QStringLiteral("abs_ry_neg")};
    return names;
}

GamepadMaskedImage::GamepadMaskedImage(QQuickItem *parent) : MaskedImage(layer_names(), parent)
{
    pictures().push_back(this);
}

GamepadMaskedImage::~GamepadMaskedImage() { remove_self(); }

const std::vector<GamepadMaskedImage *> &GamepadMaskedImage::instances() { return pictures(); }

// Calling this again is harmless, as the destructor does after an earlier removal: there is
// nothing left to erase.
void GamepadMaskedImage::remove_self() { std::erase(pictures(), this); }

void GamepadMaskedImage::set_button(const QString &code, int state)
{
    // The loop walks a copy, so a change to the shared list meanwhile cannot invalidate the
    // iteration.
    const auto all = pictures();
    for (GamepadMaskedImage *p : all) {
        if (code == gamepad_tables::HAT_X) {
            // Both sides are set on every event, so -1 lights left and darkens right, and 0
            // darkens both without remembering the last side.
            p->set_layer(QStringLiteral("dpad_left"), state < 0);
            p->set_layer(QStringLiteral("dpad_right"), state > 0);
        } else if (code == gamepad_tables::HAT_Y) {
            p->set_layer(QStringLiteral("dpad_up"), state < 0);
            p->set_layer(QStringLiteral("dpad_down"), state > 0);
        } else {
            p->set_layer(code.toLower(), state != 0);
        }
    }
}

void GamepadMaskedImage::set_pot(const QString &code, int raw_state)
{
    const auto all = pictures();
    const auto stick = stick_layers().find(code);
    for (GamepadMaskedImage *p : all) {
        if (stick == stick_layers().end()) {
            // A code without a stick entry is taken as a trigger: "ABS_Z" at 200 lights "abs_z".
            p->set_layer(code.toLower(), raw_state > TRIGGER_LIT);
        } else {
            // A jump across the centre needs no event at 0, because each event sets both halves:
            // -20000 on ABS_X lights abs_x_neg and darkens abs_x_pos.
            p->set_layer(stick->second + QStringLiteral("_neg"), raw_state < -STICK_LIT);
            p->set_layer(stick->second + QStringLiteral("_pos"), raw_state > STICK_LIT);
        }
    }
}

void GamepadMaskedImage::event_callback(const GamepadEvent &event)
{
    // A code in neither list changes nothing.
    const auto &buttons = gamepad_tables::picture_button_codes();
    const auto &pots = gamepad_tables::picture_pot_codes();
    if (std::find(buttons.begin(), buttons.end(), event.code) != buttons.end())
        set_button(event.code, event.state);
    else if (std::find(pots.begin(), pots.end(), event.code) != pots.end())
        set_pot(event.code, event.state);
}

void GamepadMaskedImage::register_qml_types()
{
    qmlRegisterType<GamepadMaskedImage>("hc_controllers", 1, 0, "GamepadMaskedImageBase");
    qmlRegisterType<GamepadMaskedImageLayer>("hc_controllers", 1, 0, "GamepadMaskedImageLayer");
}
