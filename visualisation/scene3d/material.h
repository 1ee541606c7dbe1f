#pragma once
// A surface as the station describes it: colour (the part seen without light), diffuse (the part
// lit), specular, and transparency, which is the opacity (the grid at 0.3 is faint).
#include <QColor>

namespace scene3d {

struct Material {
    QColor color = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    QColor diffuse = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    QColor specular = QColor::fromRgbF(0.0f, 0.0f, 0.0f);
    double transparency = 1.0;

    // Colour and diffuse the same, as most objects are made.
    static Material coloured(const QColor &colour, double specular_grey = 0.0, double transparency = 1.0);

    // Every colour moved `amount` (0..1) of the way to white; used to show a selection.
    Material lightened(double amount) const;

    bool operator==(const Material &) const = default;
};

} // namespace scene3d
