#pragma once
// What panels accept from the operator's fields. Every parser gives nothing for text it does not
// accept, so a panel keeps its current value and says so instead of writing a guess to a board.
#include <QString>

#include <optional>

namespace input_parsers {

// A finite decimal number (no NaN, no infinity); blanks around it are allowed.
std::optional<double> finite_number(const QString &text);
// A whole number within lo..hi.
std::optional<int> ranged_int(const QString &text, int lo, int hi);
// An IPv4 address of four dotted decimal parts 0..255, given back in its plain form.
std::optional<QString> dotted_quad(const QString &text);
// A network port 1..65535.
std::optional<int> port(const QString &text);
// An angle in degrees brought into (-180, 180].
double wrap_angle_deg(double degrees);
// A log file name: letters, digits, '-', '_', '.', '(', ')' and blanks kept, blanks made '_', the
// rest dropped.
QString logger_file_name(const QString &text);

} // namespace input_parsers
