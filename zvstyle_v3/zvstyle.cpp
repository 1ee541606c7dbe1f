/*
 * Works out one screen scale factor, builds the size table from it and translates the station's
 * bracket markup into rich text. A probe gathers the measurements and a separate pure function
 * turns them into a factor, so the arithmetic can be tested without a screen. The factor and the
 * table are function statics: first use fixes them for the life of the process, and a scale set on
 * the application later does not reach them.
 */
#include "zvstyle_v3/zvstyle.h"

#include "zvstyle_v3/zvapplication.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellscalingapi.h>
#endif

namespace zvstyle_v3 {

double compute_dpi_scaling(const DpiProbe &probe)
{
    if (!probe.on_windows)
        return 1.0;
    if (probe.application_running)
        return probe.application_dpi_scaling;
    if (probe.height_before <= 0 || probe.height_after <= 0)
        return 1.0;  // no screen to measure: draw at the nominal size rather than at zero
    const double ratio = double(probe.height_after) / double(probe.height_before);
    // Low screens ignore the ratio and round down to quarter steps of 720: for 1000, 1000 / 720 *
    // 4 is 5.55, floored to 5, giving 1.25.
    if (probe.height_before < 720)
        return std::floor(double(probe.height_after) / 720.0 * 4.0) / 4.0;
    return std::round(ratio * 100.0) / 100.0;
}

DpiProbe probe_this_machine()
{
    DpiProbe probe;
#ifdef Q_OS_WIN
    probe.on_windows = true;
    // A running application's own factor wins, and the process's DPI awareness is then left
    // untouched.
    if (ZVApplication *app = ZVApplication::running()) {
        probe.application_running = true;
        probe.application_dpi_scaling = app->dpi_scaling();
        return probe;
    }
    probe.height_before = GetSystemMetrics(SM_CYSCREEN);
    // The two height readings must stand on either side of this call: an unaware process is told a
    // scaled-down height, an aware one the real height. Were the process aware already, both would
    // agree and the ratio would be 1.
    SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
    probe.height_after = GetSystemMetrics(SM_CYSCREEN);
#endif
    return probe;
}

double DPI_SCALING()
{
    static const double dpi = compute_dpi_scaling(probe_this_machine());
    return dpi;
}

Sizes sizes_for(double dpi)
{
    // The cast drops the fraction instead of rounding: 14 * 1.25 is 17.5 and becomes 17.
    const auto s = [dpi](double n) { return int(n * dpi); };
    Sizes z{};
    z.FONT_SIZE_P = s(14);
    z.FONT_SIZE_H1 = s(25);
    z.FONT_SIZE_H2 = s(16);
    z.FONT_SIZE_SUB = s(8);
    z.FONT_SIZE_ICON = s(30);
    z.FONT_SIZE_HELP = s(20);
    z.LINE_HEIGHT = s(25);
    z.SMALL_LINE_HEIGHT = s(18);
    z.PANEL_WIDTH = s(105);
    z.PANEL_HEIGHT = s(52);
    z.PANEL_RADIUS = s(10);
    z.BUTTON_RADIUS = s(6);
    z.ROUND_BUTTON_SIZE = s(25);
    z.ICON_SIZE = s(50);
    z.ICON_IMAGE_SIZE = s(34);
    z.ICON_BUTTON_RADIUS = s(12);
    z.BORDER_WIDTH = s(1);
    z.TRACK_SIZE = s(10);
    z.SWITCH_TRACK_SIZE = s(23);
    z.SLIDER_TRACK_SIZE = s(10);
    z.TEXT_BORDER_PADDING = s(4);
    z.ELLIPSE_DOT_SIZE = s(6);
    z.ELLIPSE_DOT_OFFSET = s(9);
    z.TRIANGLE_WIDTH = s(10);
    z.TRIANGLE_HEIGHT = s(13);
    z.PANEL_BORDER = s(15);
    z.INTER_V_LINE_BORDER = s(8);
    z.SECTION_V_BORDER = s(15);
    z.INTER_H_LINE_BORDER = s(8);
    z.PANEL_SEPARATOR = s(6);
    z.SWITCH_BUTTON_SIZE = s(19);
    z.INDICATOR_BORDER_WIDTH = s(2);

    // From here on sizes are built from the truncated values above, so those must be set first.
    // The result can differ from scaling a nominal total: at 1.25, 62 + 2 * 18 gives a
    // HUD_ICON_BUTTON_BOX_WIDTH of 98, not 100.
    z.SCROLLVIEW_BAR_WIDTH = int(0.375 * z.PANEL_BORDER);
    z.SCROLLVIEW_BAR_PADDING = int(0.5 * z.PANEL_BORDER - 0.5 * z.SCROLLVIEW_BAR_WIDTH);
    z.HUD_ICON_BUTTON_BOX_WIDTH = int(z.ICON_SIZE + 2 * z.PANEL_BORDER);
    z.TABBED_PANEL_WITH_ARROW_WIDTH = int(z.ICON_SIZE + z.PANEL_SEPARATOR + 3 * z.PANEL_BORDER + z.TRIANGLE_HEIGHT);
    z.TABBED_PANEL_WIDTH = int(z.ICON_SIZE + z.PANEL_SEPARATOR + 2 * z.PANEL_BORDER + z.LINE_HEIGHT / 2.0);
    z.HUD_SECTION_0_WIDTH = int(z.ICON_SIZE + z.PANEL_BORDER);
    z.HUD_SECTION_1_WIDTH = int(z.ICON_SIZE + z.PANEL_BORDER + z.LINE_HEIGHT);
    z.HUD_SECTION_3_WIDTH = int(2 * z.PANEL_WIDTH + 2 * z.PANEL_SEPARATOR);
    z.MENU_PANEL_HEIGHT_SMALL = 4 * z.PANEL_HEIGHT;
    return z;
}

const Sizes &sizes()
{
    static const Sizes table = sizes_for(DPI_SCALING());
    return table;
}

QString escape_markup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Each input character is looked at once, so the ampersand of an entity just written is
        // not escaped again.
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'[')
            out += QStringLiteral("&bl;");
        else if (c == u']')
            out += QStringLiteral("&br;");
        else
            out += c;
    }
    return out;
}

QString markup_to_rich_text(const QString &markup)
{
    // Matches only at the scan position: group 1 is the slash, group 2 the name, group 3 the
    // value. The value pattern is loose and accepts any value after any name; the checks below
    // narrow it for each tag.
    static const QRegularExpression tag(QStringLiteral(R"(^\[(/?)(b|i|u|s|sub|sup|color|size)(?:=(#?[0-9A-Fa-f]{3,8}|\d{1,3}))?\])"));
    QString out;
    out.reserve(markup.size() + 32);
    for (qsizetype i = 0; i < markup.size();) {
        const QChar c = markup.at(i);
        if (c == u'[') {
            const QRegularExpressionMatch m = tag.match(QStringView(markup).mid(i));
            const bool closing = m.hasMatch() && !m.captured(1).isEmpty();
            const QString name = m.captured(2), value = m.captured(3);
            bool ok = m.hasMatch();
            if (ok && closing) {
                ok = value.isEmpty();
            } else if (ok && name == u"color") {
                // The pattern also lets 4, 5 or 7 hex digits through; those are refused here and
                // the tag stays as text.
                const qsizetype digits = value.size() - (value.startsWith(u'#') ? 1 : 0);
                ok = digits == 3 || digits == 6 || digits == 8;
            } else if (ok && name == u"size") {
                // Hex letters pass the pattern too, so [size=abc] has to be turned down here.
                ok = !value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](QChar d) { return d.isDigit(); });
            } else if (ok) {
                ok = value.isEmpty();
            }
            if (ok) {
                // Tags are translated one at a time without pairing them, so a closing tag is
                // converted even when its opening tag was refused.
                if (name == u"color")
                    out += closing ? QStringLiteral("</font>")
                                   : QStringLiteral("<font color=\"#%1\">").arg(value.startsWith(u'#') ? value.mid(1) : value);
                else if (name == u"size")
                    out += closing ? QStringLiteral("</span>") : QStringLiteral("<span style=\"font-size:%1px\">").arg(value);
                else
                    out += QStringLiteral("<%1%2>").arg(closing ? QStringLiteral("/") : QString(), name);
                i += m.capturedLength(0);
                continue;
            }
        }
        if (c == u'&') {
            const QStringView rest = QStringView(markup).mid(i);
            // The bracket goes straight to the output and the scan moves past it, so &bl;b&br;
            // shows as [b] and never turns bold.
            if (rest.startsWith(u"&bl;")) { out += u'['; i += 4; continue; }
            if (rest.startsWith(u"&br;")) { out += u']'; i += 4; continue; }
            // Copied whole, because the general rule below would turn its ampersand into a second
            // &amp;.
            if (rest.startsWith(u"&amp;")) { out += QStringLiteral("&amp;"); i += 5; continue; }
        }
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
        ++i;
    }
    // Rich text would otherwise collapse runs of spaces and line breaks; pre-wrap keeps them and
    // still allows wrapping.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + out + QStringLiteral("</span>");
}

QList<QColor> AXIS_DEVICE_COLORS()
{
    using namespace colors;
    return {AXIS_GREEN, AXIS_RED, AXIS_BLUE, AXIS_YELLOW, AXIS_PURPLE, AXIS_INDIGO, AXIS_ORANGE};
}

}  // namespace zvstyle_v3

QVariantList ZVStyle::axis_device_colors() const
{
    QVariantList out;
    for (const QColor &c : zvstyle_v3::AXIS_DEVICE_COLORS())
        out.append(c);
    return out;
}
