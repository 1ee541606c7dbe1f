/*
 * Builds an arrow from a cylinder and a cone whose sizes are all shares of one length, and an axis
 * triad from three such arrows, each turned from +Z onto its axis.
 */
#include "arrow.h"

namespace scene3d {

namespace {

constexpr double HEAD_SHARE = 0.2;
constexpr double SHAFT_RADIUS_SHARE = 0.025;
constexpr double HEAD_RADIUS_SHARE = 0.06;
constexpr double ARROW_SPECULAR = 0.3;

} // namespace

Arrow::Arrow(double length, const Material &material, QQuick3DNode *parent) : Object3D(parent)
{
    const auto head_length = static_cast<float>(length * HEAD_SHARE);
    const auto shaft_length = static_cast<float>(length) - head_length;
    shaft_ = new Mesh(cylinder_mesh(static_cast<float>(length * SHAFT_RADIUS_SHARE), shaft_length, 16), material, this);
    // The cylinder is centred on its origin, so it is raised by half its length to start at zero.
    // For length 0.05 the shaft is 0.04 long and centred at 0.02, and the 0.01 head sits at 0.04
    // and ends at 0.05.
    shaft_->set_position(0, 0, shaft_length / 2);
    head_ = new Mesh(cone_mesh(static_cast<float>(length * HEAD_RADIUS_SHARE), head_length, 16), material, this);
    head_->set_position(0, 0, shaft_length);
}

QColor axis_colour(int axis)
{
    switch (axis) {
    case 0: return QColor::fromRgbF(0.9f, 0.1f, 0.1f);
    case 1: return QColor::fromRgbF(0.1f, 0.8f, 0.1f);
    default: return QColor::fromRgbF(0.15f, 0.3f, 1.0f);
    }
}

// Turning +Z by +90 degrees about Y gives +X, but reaching +Y takes -90 about X, hence the
// opposite signs in the two cases.
Angles rot_pointing_z_at(int axis, bool negative)
{
    switch (axis) {
    case 0: return {0, negative ? -90.0 : 90.0, 0};
    case 1: return {negative ? 90.0 : -90.0, 0, 0};
    default: return {negative ? 180.0 : 0.0, 0, 0};
    }
}

AxisTriad::AxisTriad(double length, QQuick3DNode *parent) : Object3D(parent)
{
    for (int axis = 0; axis < 3; ++axis) {
        arrows_[axis] = new Arrow(length, Material::coloured(axis_colour(axis), ARROW_SPECULAR), this);
        arrows_[axis]->set_rotation(rot_pointing_z_at(axis, false));
    }
}

} // namespace scene3d
