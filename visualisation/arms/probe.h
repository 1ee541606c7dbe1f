#pragma once
// The inspection arm's probe on its probe link: a stub, an offset cylinder, the probe cylinder and
// its rounded tip, rebuilt from the probe's offset, length and diameter (millimetres).
#include "visualisation/scene3d/mesh.h"

namespace scene3d {
class Mesh;
}

class Probe : public scene3d::Object3D {
    Q_OBJECT
public:
    // Where hidden parts go (the tip further still).
    static constexpr double HIDDEN_X = 10000;
    static constexpr double HIDDEN_TIP_X = 100000;

    explicit Probe(const QString &models_folder, QQuick3DNode *parent = nullptr);

    void rebuild(double offset, double length, double diameter);

    scene3d::Object3D *stub() const { return stub_; }
    scene3d::Object3D *tip() const { return tip_; }
    scene3d::Object3D *offset_cylinder() const { return offset_cylinder_; }
    scene3d::Object3D *probe_cylinder() const { return probe_cylinder_; }

    static bool hidden(const scene3d::Object3D *part) { return part->pos()[0] >= HIDDEN_X; }

private:
    scene3d::Object3D *stub_ = nullptr;
    scene3d::Object3D *tip_ = nullptr;
    scene3d::Object3D *offset_cylinder_ = nullptr;
    scene3d::Object3D *probe_cylinder_ = nullptr;
};
