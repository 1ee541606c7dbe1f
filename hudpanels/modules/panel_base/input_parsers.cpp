/*
 * Turns typed text into checked numbers, addresses and file names, without shared state. Parsers
 * returning an optional trim outer whitespace and give nullopt for unusable text; the angle and
 * file name helpers always return a value.
 */
#include "hudpanels/modules/panel_base/input_parsers.h"

#include <QStringList>

#include <cmath>

namespace input_parsers {

std::optional<double> finite_number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> ranged_int(const QString &text, int lo, int hi)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    // Compared while still 64 bits wide, so 4294967297 is rejected instead of being cut down to 1.
    if (!ok || v < lo || v > hi)
        return std::nullopt;
    return int(v);
}

std::optional<QString> dotted_quad(const QString &text)
{
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    QStringList plain;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        const int v = part.toInt();
        if (v > 255)
            return std::nullopt;
        // Rewriting the number drops leading zeros: "007" becomes "7".
        plain << QString::number(v);
    }
    return plain.join(u'.');
}

std::optional<int> port(const QString &text) { return ranged_int(text, 1, 65535); }

double wrap_angle_deg(double degrees)
{
    if (!std::isfinite(degrees))
        return degrees;
    // fmod keeps the sign, so the result lands in (-180, 180]: -190 becomes 170, and -180 becomes
    // 180.
    double r = std::fmod(degrees, 360.0);
    if (r <= -180.0)
        r += 360.0;
    else if (r > 180.0)
        r -= 360.0;
    return r;
}

QString logger_file_name(const QString &text)
{
    QString out;
    // Other characters are dropped, so "a b/c" gives "a_bc" and the result can be empty.
    for (QChar c : text) {
        if (c == u' ')
            out += u'_';
        else if ((c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' || c == u'.' || c == u'(' ||
                 c == u')')
            out += c;
    }
    return out;
}

} // namespace input_parsers
