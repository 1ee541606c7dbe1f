/*
 * Builds materials from a single colour and derives paler copies, leaving the source material
 * unchanged.
 */
#include "material.h"

#include <algorithm>

namespace scene3d {

namespace {

QColor towards_white(const QColor &c, double amount)
{
    const double a = std::clamp(amount, 0.0, 1.0);
    // Covers the share a of what is missing to 1: 0.5 with a = 0.4 gives 0.7.
    auto up = [a](float v) { return static_cast<float>(v + (1.0 - v) * a); };
    return QColor::fromRgbF(up(c.redF()), up(c.greenF()), up(c.blueF()), c.alphaF());
}

} // namespace

Material Material::coloured(const QColor &colour, double specular_grey, double transparency)
{
    const auto s = static_cast<float>(specular_grey);
    return {colour, colour, QColor::fromRgbF(s, s, s), transparency};
}

Material Material::lightened(double amount) const
{
    // The copy keeps specular and transparency as they are.
    Material m = *this;
    m.color = towards_white(color, amount);
    m.diffuse = towards_white(diffuse, amount);
    return m;
}

} // namespace scene3d
