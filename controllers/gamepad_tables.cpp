/*
 * Holds the fixed tables that tie a pad's event codes to input names and list the codes the
 * picture follows. Only the button table depends on the platform. Each table is built on the first
 * call and handed out by const reference, so a caller may keep that reference, as
 * InputsGamepadController does. The tables are joined by exact text: an input name must be spelled
 * here as it is in input_names, or the lookup by name finds no input.
 */
#include "controllers/gamepad_tables.h"

#include <QSysInfo>

namespace gamepad_tables {

Platform current_platform()
{
    // Every kernel type other than "winnt" gets the Linux table.
    return QSysInfo::kernelType() == QLatin1String("winnt") ? Platform::Windows : Platform::Linux;
}

namespace {
ButtonTable common_buttons()
{
    // A hat reports two directions under one code, so each side has a key with a sign added, and
    // plus on the Y hat is "Down". handle_event looks these four keys up with at(), which throws
    // if one is missing.
    return {
        {QStringLiteral("BTN_SOUTH"), QStringLiteral("A")},
        {QStringLiteral("BTN_EAST"), QStringLiteral("B")},
        {QStringLiteral("BTN_WEST"), QStringLiteral("X")},
        {QStringLiteral("BTN_NORTH"), QStringLiteral("Y")},
        {QStringLiteral("BTN_TL"), QStringLiteral("Left Bumper")},
        {QStringLiteral("BTN_TR"), QStringLiteral("Right Bumper")},
        {QStringLiteral("BTN_THUMBL"), QStringLiteral("Left Stick Button")},
        {QStringLiteral("BTN_THUMBR"), QStringLiteral("Right Stick Button")},
        {QStringLiteral("ABS_HAT0Y+"), QStringLiteral("Down")},
        {QStringLiteral("ABS_HAT0Y-"), QStringLiteral("Up")},
        {QStringLiteral("ABS_HAT0X+"), QStringLiteral("Right")},
        {QStringLiteral("ABS_HAT0X-"), QStringLiteral("Left")},
    };
}
ButtonTable with_start(const QString &start_code, const QString &back_code)
{
    // Works on its own copy, so each platform gets the twelve shared entries plus its own two.
    ButtonTable t = common_buttons();
    t[start_code] = QStringLiteral("Start");
    t[back_code] = QStringLiteral("Back");
    return t;
}
} // namespace

const ButtonTable &button_table(Platform platform)
{
    static const ButtonTable linux_table = with_start(QStringLiteral("BTN_START"), QStringLiteral("BTN_SELECT"));
    // The two codes trade places: BTN_START drives "Start" on Linux and "Back" on Windows.
    static const ButtonTable windows_table = with_start(QStringLiteral("BTN_SELECT"), QStringLiteral("BTN_START"));
    return platform == Platform::Windows ? windows_table : linux_table;
}

std::optional<QString> code_for_input(Platform platform, const QString &input)
{
    // Searches by value, so it walks the whole table. Triggers and sticks are not in it and give
    // nullopt, and a D-pad side gives the signed key: "Up" returns "ABS_HAT0Y-", not the bare code
    // an event carries.
    for (const auto &[code, name] : button_table(platform))
        if (name == input)
            return code;
    return std::nullopt;
}

const std::map<QString, QString> &trigger_table()
{
    // The names on the right also make GamepadController create these inputs as Trigger.
    static const std::map<QString, QString> t{{QStringLiteral("ABS_Z"), QStringLiteral("Left Trigger")},
                                              {QStringLiteral("ABS_RZ"), QStringLiteral("Right Trigger")}};
    return t;
}

const std::map<QString, QString> &stick_table()
{
    static const std::map<QString, QString> t{{QStringLiteral("ABS_X"), QStringLiteral("Left Stick X")},
                                              {QStringLiteral("ABS_Y"), QStringLiteral("Left Stick Y")},
                                              {QStringLiteral("ABS_RX"), QStringLiteral("Right Stick X")},
                                              {QStringLiteral("ABS_RY"), QStringLiteral("Right Stick Y")}};
    return t;
}

const std::vector<QString> &input_names()
{
    // Fourteen buttons, two triggers and four stick axes. GamepadController adds its inputs in
    // this order, and a name missing here gets no input even if a code maps to it.
    static const std::vector<QString> names{
        QStringLiteral("A"),           QStringLiteral("B"),
        QStringLiteral("X"),           QStringLiteral("Y"),
        QStringLiteral("Up"),          QStringLiteral("Down"),
        QStringLiteral("Left"),        QStringLiteral("Right"),
        QStringLiteral("Left Stick Button"), QStringLiteral("Right Stick Button"),
        QStringLiteral("Left Trigger"), QStringLiteral("Right Trigger"),
        QStringLiteral("Left Stick X"), QStringLiteral("Left Stick Y"),
        QStringLiteral("Right Stick X"), QStringLiteral("Right Stick Y"),
        QStringLiteral("Left Bumper"), QStringLiteral("Right Bumper"),
        QStringLiteral("Start"),       QStringLiteral("Back")};
    return names;
}

const std::vector<QString> &picture_button_codes()
{
    // The hats stand here without a sign because they are compared with raw event codes;
    // set_button picks the side from the state.
    static const std::vector<QString> codes{
        QStringLiteral("BTN_EAST"),   QStringLiteral("BTN_NORTH"),  QStringLiteral("BTN_WEST"),
        QStringLiteral("BTN_SOUTH"),  QStringLiteral("BTN_START"),  QStringLiteral("BTN_SELECT"),
        QStringLiteral("BTN_TL"),     QStringLiteral("BTN_TR"),     QStringLiteral("BTN_THUMBL"),
        QStringLiteral("BTN_THUMBR"), HAT_X,                        HAT_Y};
    return codes;
}

const std::vector<QString> &picture_pot_codes()
{
    // The same six codes as the trigger and stick tables. One left out here would still drive its
    // input but no longer light the picture.
    static const std::vector<QString> codes{QStringLiteral("ABS_RZ"), QStringLiteral("ABS_Z"),
                                            QStringLiteral("ABS_RY"), QStringLiteral("ABS_RX"),
                                            QStringLiteral("ABS_X"),  QStringLiteral("ABS_Y")};
    return codes;
}

} // namespace gamepad_tables
