/*
 * Keeps the status text of a dialog in two forms at once, a shortened one and a full history, and
 * shows whichever the verbose switch selects. Messages are marked up, appended to the stored
 * strings and published through refresh(), which signals only real changes. A separate timer
 * flashes the box colour while the operator has to act.
 */
#include "hudpanels/update_modules/updatelayouts/status_layout.h"

#include "zvstyle_v3/zvstyle.h"

#include <QRegularExpression>

namespace {

// Odd steps raise the red part to 0.6, so steps 0 to 3 give gray, red, gray, red.
QColor flash_colour(int step)
{
    QColor c = zvstyle_v3::colors::HEADER_GRAY;
    if (step % 2 == 1)
        c.setRedF(0.6);
    return c;
}

} // namespace

StatusLayout::StatusLayout(QObject *parent) : QObject(parent), color_(zvstyle_v3::colors::HR_LIGHT_NAVY)
{
    flash_.setInterval(FLASH_STEP_MS);
    connect(&flash_, &QTimer::timeout, this, [this] {
        flash_step_ = (flash_step_ + 1) % 4;
        set_color(flash_colour(flash_step_));
    });
}

// Quoted parts lose their quotes and become bold yellow: Pick "a.zip" turns into Pick
// [b][color=ffff00]a.zip[/color][/b]. The match is the shortest one, so two quoted names stay
// apart.
QString StatusLayout::highlight(const QString &text)
{
    static const QRegularExpression quoted(QStringLiteral("\"(.*?)\""), QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    out.replace(quoted, QStringLiteral("[b][color=ffff00]\\1[/color][/b]"));
    return out;
}

// The length is measured before the markup is added, so tags never count against the limit and are
// never cut.
QString StatusLayout::shorten(const QString &text)
{
    const QString simple = text.simplified();
    if (simple.size() <= SHORT_LENGTH)
        return highlight(simple);
    // Whole words while they fit, leaving room for the "...".
    const QStringList words = simple.split(u' ');
    QString cut;
    for (const QString &word : words) {
        const QString next = cut.isEmpty() ? word : cut + u' ' + word;
        if (next.size() + 3 > SHORT_LENGTH)
            break;
        cut = next;
    }
    // The first word alone was too long, so it is cut in the middle.
    if (cut.isEmpty())
        cut = simple.left(SHORT_LENGTH - 3);
    // A cut inside a quoted part would leave a lone quote: drop it rather than colour the rest.
    if (cut.count(u'"') % 2 == 1)
        cut.remove(cut.lastIndexOf(u'"'), 1);
    return highlight(cut + QStringLiteral("..."));
}

void StatusLayout::set_text(const QString &text)
{
    if (text_ == text)
        return;
    text_ = text;
    emit text_changed();
}

void StatusLayout::set_color(const QColor &color)
{
    if (color_ == color)
        return;
    color_ = color;
    emit status_box_color_changed();
}

void StatusLayout::refresh()
{
    set_text(verbose_ ? verbose_history_ : persist_);
}

// Nothing is stored, so the next refresh() wipes this line.
void StatusLayout::add_temporary_status(const QString &text)
{
    set_text(verbose_ ? verbose_history_ + highlight(text) + u'\n' : persist_ + shorten(text) + u'\n');
}

void StatusLayout::add_persist_status(const QString &text)
{
    persist_ += shorten(text) + u'\n';
    verbose_history_ += highlight(text) + u'\n';
    refresh();
}

void StatusLayout::add_verbose_status(const QString &text)
{
    verbose_history_ += highlight(text) + u'\n';
    refresh();
}

void StatusLayout::add_marked(const QString &colour, const QString &label, const QString &text)
{
    // The three values go in with one arg() call, so a "%1" inside the message is not taken for a
    // placeholder.
    persist_ += QStringLiteral("[color=%1]%2%3[/color]\n").arg(colour, label, shorten(text));
    verbose_history_ += QStringLiteral("[color=%1]%2%3[/color]\n").arg(colour, label, highlight(text));
    refresh();
}

void StatusLayout::add_error(const QString &text)
{
    add_marked(QStringLiteral("ff0000"), QStringLiteral("Error: "), text);
}

void StatusLayout::add_warning(const QString &text)
{
    add_marked(QStringLiteral("ffff00"), QStringLiteral("Warning: "), text);
}

void StatusLayout::add_user_intervention_status(const QString &text)
{
    add_persist_status(text);
    set_intervention_required(true);
}

void StatusLayout::set_intervention_required(bool on)
{
    // A repeated request leaves a running flash alone instead of restarting it at step 0.
    if (intervention_required_ == on)
        return;
    intervention_required_ = on;
    if (on) {
        flash_step_ = 0;
        set_color(flash_colour(0));
        flash_.setInterval(FLASH_STEP_MS);
        flash_.start();
    } else {
        flash_.stop();
        set_color(zvstyle_v3::colors::HEADER_GRAY);
    }
    emit intervention_required_changed();
}

void StatusLayout::clear_persist_status()
{
    // The notice itself is not stored, so the next message replaces it.
    persist_.clear();
    verbose_history_.clear();
    set_text(QStringLiteral("Status cleared"));
}

void StatusLayout::toggle_verbocity()
{
    verbose_ = !verbose_;
    emit verbose_changed();
    refresh();
}
