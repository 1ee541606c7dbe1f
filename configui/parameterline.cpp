/*
 * Turns a field's received number into text, cuts that text to the typed precision on request, and
 * grades how well the two agree. The setters store a value or text and emit one shared signal.
 * Colour, state and received text are worked out afresh on each read, so they follow either side's
 * change. The received text itself depends on the typed text, which is why a keystroke can alter
 * both columns.
 */
#include "configui/parameterline.h"

#include "hudpanels/modules/panel_base/input_parsers.h"

#include <QLocale>

#include <cmath>

bool ParameterLine::sigfig_enabled = false;

namespace configui {

QString value_text(double value, bool is_float)
{
    if (!is_float)
        return QString::number(static_cast<qlonglong>(std::llround(value)));
    // Without this return, an infinity would pass on to the whole-number step below and come out
    // as "inf.0".
    if (!std::isfinite(value))
        return QString::number(value);
    if (value != 0.0 && std::fabs(value) < 1.0) {
        // 0.05 is first "0.050000000000000" and ends as "0.05". A magnitude that rounds away at 15
        // decimals, such as 1e-16, loses its point too and gives "0".
        QString text = QString::number(value, 'f', 15);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    }
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 100 becomes "100.0", while 1.5 and 1e+20 already read as real numbers and stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString sigfig_text(const QString &received, const QString &typed)
{
    QString digits = typed.trimmed();
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative || digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    int n = 0;
    // Counts the characters before the first nonzero decimal. For typed "0.05" the point is at 1
    // and the 5 at offset 1 behind it, so n is 2, the minimum is 4 + 2 + 1 = 7, and "0.0523456" is
    // cut to "0.05234".
    if (point >= 0) {
        const QString after = digits.mid(point + 1);
        for (qsizetype i = 0; i < after.size(); ++i)
            if (after[i] != QLatin1Char('0')) {
                n = static_cast<int>(point + i);
                break;
            }
    }
    qsizetype minimum = 4 + n + (negative ? 1 : 0) + (point >= 0 ? 1 : 0);
    const qsizetype length = typed.trimmed().size() > minimum ? typed.trimmed().size() : minimum;
    QString cut = received.left(length);
    // A cut can end right on the point: "123456.5" cut to 7 characters gives "123456." and then
    // "123456".
    if (cut.endsWith(QLatin1Char('.')))
        cut.chop(1);
    return cut;
}

bool float32_differ(double received, double typed)
{
    return static_cast<float>(received) != static_cast<float>(typed);
}

Comparison compare_field(const std::optional<double> &received, const QString &received_text, const QString &typed,
                         bool is_float)
{
    static const QColor transparent(0, 0, 0, 0);
    static const QColor yellow = QColor::fromRgbF(1, 1, 0, 0.3);
    static const QColor green = QColor::fromRgbF(0, 1, 0, 0.3);
    static const QColor red = QColor::fromRgbF(1, 0, 0, 0.3);
    if (!received)
        return {transparent, Agreement::None};
    const std::optional<double> typed_value = input_parsers::finite_number(typed);
    if (!typed_value)
        return {yellow, Agreement::None};
    // The text test matters when the received text was cut: 1.23456 shown as "1.2345" equals a
    // typed "1.2345" although the numbers differ.
    if (*typed_value == *received || typed == received_text)
        return {green, Agreement::Equal};
    // A 32-bit 0.1 widened to double is not the double 0.1, so real fields are compared again as
    // floats. Integers are left out because 16777216 and 16777217 share one float.
    if (is_float && !float32_differ(*received, *typed_value))
        return {green, Agreement::Equal};
    return {red, Agreement::Unequal};
}

} // namespace configui

ParameterLine::ParameterLine(QString name, QString format, QString comment, QObject *parent)
    : QObject(parent), name_(std::move(name)), format_(std::move(format)), comment_(std::move(comment))
{
}

void ParameterLine::set_rx_value(std::optional<double> value)
{
    rx_value_ = value;
    emit changed();
}

QString ParameterLine::rx_text() const
{
    if (!rx_value_)
        return {};
    const QString text = configui::value_text(*rx_value_, is_float());
    const std::optional<double> typed = tx_value();
    // A typed zero has no significant digit to measure by, so the received text stays whole.
    if (sigfig_enabled && is_float() && typed && *typed != 0.0)
        return configui::sigfig_text(text, tx_text_);
    return text;
}

void ParameterLine::set_tx_text(const QString &text)
{
    // Setting the same text again neither emits nor lifts the refusal mark.
    if (text == tx_text_)
        return;
    tx_text_ = text;
    marked_ = false;
    emit changed();
}

std::optional<double> ParameterLine::tx_value() const
{
    return input_parsers::finite_number(tx_text_);
}

bool ParameterLine::tx_is_none() const
{
    const QString t = tx_text_.trimmed();
    // Both " none " and a blank text count as none; "abc" does not, though tx_value() is empty for
    // it too.
    return t.isEmpty() || t.compare(QLatin1String(NONE_TEXT), Qt::CaseInsensitive) == 0;
}

QColor ParameterLine::color() const
{
    return configui::compare_field(rx_value_, rx_text(), tx_text_, is_float()).color;
}

QString ParameterLine::state() const
{
    switch (configui::compare_field(rx_value_, rx_text(), tx_text_, is_float()).state) {
    case configui::Agreement::Equal:
        return QStringLiteral("equal");
    case configui::Agreement::Unequal:
        return QStringLiteral("unequal");
    default:
        return QStringLiteral("none");
    }
}

void ParameterLine::set_marked(bool on)
{
    if (marked_ == on)
        return;
    marked_ = on;
    emit changed();
}
