#pragma once
// One Denavit-Hartenberg link of an arm's DH chain as the arm reports it: a translucent green
// capsule from the link's origin to the next joint, a triad at each end, and the next link hung
// where this one ends. A POSITION of the link's joint turns it (and everything after it).
#include "products/hs_product.h"
#include "visualisation/scene3d/object3d.h"

#include <QList>
#include <QPointer>

namespace scene3d {
class AxisTriad;
class Mesh;
} // namespace scene3d

class DHParameterObject : public scene3d::Object3D {
    Q_OBJECT
public:
    static constexpr double TRIAD_LENGTH = 0.005;
    static constexpr double DEFAULT_RADIUS = 5; // millimetres, for a radius of 0
    static constexpr int SEGMENTS = 64;

    // d, a and radius in millimetres; alpha and the theta values in radians.
    DHParameterObject(double d, double a, double alpha, double theta_offset, double theta_min, double theta_max,
                      double radius, QQuick3DNode *parent = nullptr);

    const double d, a, alpha, theta_offset, theta_min, theta_max, radius;

    // A link after this one, placed where this link ends. A link may carry several (the two jaw
    // links hang from the last link); each keeps its place as this link turns.
    void add_link(scene3d::Object3D *next);
    // The first link added (the next link of the chain).
    scene3d::Object3D *child_link() const;
    QList<scene3d::Object3D *> child_links() const;
    // A POSITION of this link's joint: turns the link by data[0] radians from its offset.
    void position_callback(int device_id, int packet_id, const PacketValue &data);

    bool empty() const { return capsule_ == nullptr; }
    scene3d::Mesh *capsule() const { return capsule_; }
    scene3d::AxisTriad *end_triad() const { return end_triad_; }
    double theta() const { return theta_; }

private:
    // Places the capsule, the end triad and the child for joint angle theta (radians).
    void place(double theta);

    double length_ = 0; // metres
    double theta_ = 0;
    scene3d::Mesh *capsule_ = nullptr;
    scene3d::AxisTriad *start_triad_ = nullptr;
    scene3d::AxisTriad *end_triad_ = nullptr;
    QList<QPointer<scene3d::Object3D>> child_links_;
};
