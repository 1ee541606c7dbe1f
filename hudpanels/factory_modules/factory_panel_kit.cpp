/*
 * Implements the helpers that factory panels share: colours and texts for a connection's state, a
 * console that builds its text as markup, and LinkHold, which takes parts of the station for a
 * tool. The console keeps one growing string that ends with the prompt, and signals after each
 * change. LinkHold keeps one hold per switch, or a list of them for master arms and controls.
 * Taking skips what is already held, so a tool may take in several steps and give everything back
 * with one release.
 */
#include "hudpanels/factory_modules/factory_panel_kit.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/sending_switch.h"
#include "global_settings.h"
#include "hudpanels/station_services.h"
#include "products/hs_control_product.h"
#include "zvstyle_v3/zvstyle.h"

namespace factory_kit {

QColor good_colour()
{
    return QColor::fromRgbF(0, 0.5f, 0, 1);
}

QColor error_colour()
{
    return QColor::fromRgbF(0.5f, 0, 0, 1);
}

QColor warning_colour()
{
    // The float divisor matters: 237 / 255 in integers would be 0. The last argument makes the
    // colour half transparent.
    return QColor::fromRgbF(237 / 255.0f, 237 / 255.0f, 4 / 255.0f, 0.5f);
}

QColor inactive_colour()
{
    return zvstyle_v3::colors::BUTTON_GRAY;
}

QString connection_text(const CommConnection *connection, const QString &otherwise)
{
    // A null connection counts as not connected, so callers need not check first.
    return connection && connection->connected() ? QStringLiteral("Connected") : otherwise;
}

QColor connection_colour(const CommConnection *connection, const QColor &otherwise)
{
    return connection && connection->connected() ? good_colour() : otherwise;
}

QColor navy_colour()
{
    return zvstyle_v3::colors::HR_NAVY_OPAQUE;
}

QStringList connection_names()
{
    return CommConnection::get_connection_names_list();
}

CommConnection *initial_connection()
{
    // The fallback "NONE" stands first, so index 1 is the first real connection. With one entry
    // that entry is returned, with none a null pointer.
    const auto &all = CommConnection::connections();
    if (all.size() >= 2)
        return all[1];
    return all.empty() ? nullptr : all.front();
}

CommConnection *connection_named(const QString &name)
{
    return CommConnection::get_connection_with_name(name);
}

QString device_id_text(int device_id)
{
    // Only the low byte is shown: 0x1AB gives "0xAB" and 1 gives "0x01". The prefix stays outside
    // toUpper() so that its x remains lower case.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(device_id & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

bool factory_mode_on()
{
    const GlobalSettings *settings = GlobalSettings::instance();
    // Without settings the answer is no, so actions that depend on factory mode stay barred.
    return settings && settings->factory_mode();
}

// ---- FactoryConsole ----

FactoryConsole::FactoryConsole(QString head, QObject *parent) : QObject(parent), head_(std::move(head))
{
    clear();
}

QString FactoryConsole::escape(const QString &outside)
{
    return zvstyle_v3::escape_markup(outside);
}

QString FactoryConsole::coloured(const QString &line, LineKind kind)
{
    switch (kind) {
    case LineKind::Error:
        return QStringLiteral("[color=ff0000]") + line + QStringLiteral("[/color]");
    case LineKind::Warning:
        return QStringLiteral("[color=ffa500]") + line + QStringLiteral("[/color]");
    case LineKind::Success:
        return QStringLiteral("[color=00ff00]") + line + QStringLiteral("[/color]");
    case LineKind::Plain:
        break;
    }
    return line;
}

void FactoryConsole::write(const QString &line, LineKind kind)
{
    // The text already ends with a prompt, so the new line lands behind it and a fresh prompt
    // follows.
    text_ += coloured(line, kind) + QLatin1Char('\n') + QLatin1String(PROMPT);
    emit text_changed();
    // The line as plain text, for standard output and logs.
    QString plain = line;
    plain.replace(QLatin1String("&bl;"), QLatin1String("[")).replace(QLatin1String("&br;"), QLatin1String("]"));
    // The ampersand comes last. Done first, an escaped "&amp;bl;" would turn into "&bl;" and then
    // wrongly into a bracket.
    plain.replace(QLatin1String("&amp;"), QLatin1String("&"));
    emit line_written(plain, kind);
}

void FactoryConsole::clear()
{
    // A head changed with set_head shows up here, at the next clear, and not before.
    text_ = head_ + QLatin1Char('\n') + QLatin1String(PROMPT);
    emit text_changed();
}

// ---- LinkHold ----

void LinkHold::take(const std::string &holder, Parts parts)
{
    // Without a manager nothing is held, and a later take tries again.
    if (parts.autoconfig && !autoconfig_.holding())
        if (ConnectionManager *manager = ConnectionManager::instance())
            autoconfig_ = manager->hold_autoconfig(holder);
    if (parts.master_arms && master_arms_.empty())
        master_arms_ = hold_every_master_arm_for_tool(holder);
    if (parts.controls && controls_.empty()) {
        // Controls go off first, then each product that has controls is held so that they stay
        // off. Other products fail the cast and are skipped.
        set_all_controls_off();
        for (HSProduct *product : HSProduct::instances())
            if (auto *controlled = dynamic_cast<HSControlProduct *>(product))
                controls_.push_back(controlled->hold_controls(holder));
    }
    if (parts.station_loop)
        take_station_loop(holder);
}

void LinkHold::take_station_loop(const std::string &holder)
{
    if (!sending_.holding())
        sending_ = sending_switch::hold(holder);
}

void LinkHold::release_station_loop()
{
    sending_.release();
}

void LinkHold::release()
{
    // The reverse of the order in take: sending comes back first and auto-configuration last.
    sending_.release();
    controls_.clear();
    master_arms_.clear();
    autoconfig_.release();
}

bool LinkHold::holding() const
{
    return autoconfig_.holding() || sending_.holding() || !master_arms_.empty() || !controls_.empty();
}

void LinkHold::set_all_controls_off()
{
    HSProduct::set_all_controls_off();
}

} // namespace factory_kit
