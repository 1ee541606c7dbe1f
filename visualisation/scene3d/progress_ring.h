#pragma once
// A circular progress ring in its XY plane: a faint full ring and an arc over it that shows a
// percentage, counter-clockwise from +X for positive values and clockwise for negative ones.
#include "mesh.h"

namespace scene3d {

class ProgressRing : public Object3D {
    Q_OBJECT
public:
    // `radius` in the ring's own units (its scale turns them into metres), `segments` for a full turn.
    ProgressRing(double radius, int segments, const Angles &scale = {1, 1, 1}, QQuick3DNode *parent = nullptr);

    // Percent, -100..100 (beyond is shown as a full ring).
    void set_value(double percent);
    double value() const { return value_; }
    Mesh *arc() const { return arc_; }

private:
    double radius_;
    int segments_;
    double value_ = 0;
    Mesh *track_ = nullptr;
    Mesh *arc_ = nullptr;
};

} // namespace scene3d
