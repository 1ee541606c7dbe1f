/*
 * Solves bar triangles for the angle of a driven jaw part. Each linkage turns the travel into
 * lengths, asks closing_angle for one corner, then combines that corner with the slope of the
 * slider and a constant. When the corner has no solution, or the sum is not finite, the linkage
 * returns its own fallback.
 */
#include "visualisation/arms/jaw_linkages.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace jaw_linkages {

namespace {

// acos where the bars can close; nothing where they cannot (or the lengths are degenerate).
std::optional<double> closing_angle(double numerator, double denominator)
{
    if (!std::isfinite(numerator) || !std::isfinite(denominator) || denominator == 0.0)
        return std::nullopt;
    const double ratio = numerator / denominator;
    // Written as a negation so that NaN would fail too; a ratio one rounding step above 1 also
    // counts as not closing.
    if (!(ratio >= -1.0 && ratio <= 1.0))
        return std::nullopt;
    return std::acos(ratio);
}

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

} // namespace

double linkage_a(double v, double a, double b, double e, double offset_degrees)
{
    const double offset = offset_degrees * std::numbers::pi / 180.0;
    const double c = 1000.0 * v;
    const auto alpha = closing_angle(e * e + c * c + a * a - b * b, 2.0 * a * std::sqrt(a * a + c * c));
    if (!alpha)
        return finite_or(offset, 0.0);
    return finite_or(std::atan2(c, e) + *alpha - offset, finite_or(offset, 0.0));
}

double linkage_b(double v, double a, double b, double c, double theta0, double x0)
{
    constexpr double NO_SOLUTION = 0.7;
    // With 0.0 as its first argument std::max returns 0.0 for a NaN v, so NaN gives the angle of
    // the start position and not NO_SOLUTION.
    const double p = std::max(0.0, 1000.0 * (v - 0.001)) / 1000.0;
    const double x = p + x0;
    const double d = std::sqrt(c * c + x * x);
    const auto alpha = closing_angle(a * a + d * d - b * b, 2.0 * a * d);
    if (!alpha)
        return NO_SOLUTION;
    return finite_or(std::atan2(x, c) + *alpha - theta0, NO_SOLUTION);
}

double cutter_linkage(double v)
{
    constexpr double A = 55, B = 56, D = 47.9, E = 6.8;
    constexpr double ZERO_ANGLE = 0.32839615725517324;
    const double f = D - 1000.0 * v;
    // atan2 stays defined where the rod reaches the pivot (f = 0) and continuous past it.
    const double phi = std::atan2(E, f);
    // For a finite v, C is never below E, 6.8, so the divisor 2 * B * C cannot reach zero.
    const double C = std::sqrt(f * f + E * E);
    const auto alpha = closing_angle(B * B + C * C - A * A, 2.0 * B * C);
    if (!alpha)
        return 0.0;
    return finite_or(1.5707 - (*alpha + phi) - ZERO_ANGLE, 0.0);
}

} // namespace jaw_linkages
