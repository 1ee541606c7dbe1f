#pragma once
// Ready-made arrows: one arrow along +Z from the origin, and the axis triad of three of them
// (x red, y green, z blue).
#include "mesh.h"

namespace scene3d {

class Arrow : public Object3D {
    Q_OBJECT
public:
    // `length` overall in metres; the head takes a fifth of it, the shaft is a tenth as thick.
    Arrow(double length, const Material &material, QQuick3DNode *parent = nullptr);

    Mesh *shaft() const { return shaft_; }
    Mesh *head() const { return head_; }

private:
    Mesh *shaft_ = nullptr;
    Mesh *head_ = nullptr;
};

class AxisTriad : public Object3D {
    Q_OBJECT
public:
    explicit AxisTriad(double length, QQuick3DNode *parent = nullptr);

    // 0 x, 1 y, 2 z.
    Arrow *arrow(int axis) const { return arrows_[axis]; }

private:
    Arrow *arrows_[3] = {};
};

// The colours of the x, y and z axes wherever the scene shows axes.
QColor axis_colour(int axis);

// The layer's angles that turn +Z onto the given axis (0 x, 1 y, 2 z) with a sign.
Angles rot_pointing_z_at(int axis, bool negative);

} // namespace scene3d
