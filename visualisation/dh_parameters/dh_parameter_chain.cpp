/*
 * Draws one link and carries the following links at its far end. Every change of angle goes
 * through place(), which recomputes the capsule, the end triad and the children from the absolute
 * angle, so errors do not build up. Children are also scene children of this link, so turning one
 * link moves the whole chain behind it.
 */
#include "visualisation/dh_parameters/dh_parameter_chain.h"

#include "HC_Core/enums/packets.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/mesh.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double DEG = 180.0 / std::numbers::pi;

scene3d::Material link_material()
{
    scene3d::Material m = scene3d::Material::coloured(QColor(Qt::green), 0.3, 0.4);
    return m;
}

} // namespace

DHParameterObject::DHParameterObject(double d, double a, double alpha, double theta_offset, double theta_min,
                                     double theta_max, double radius, QQuick3DNode *parent)
    : scene3d::Object3D(parent), d(d), a(a), alpha(alpha), theta_offset(theta_offset), theta_min(theta_min),
      theta_max(theta_max), radius(radius == 0 ? DEFAULT_RADIUS : radius), theta_(theta_offset)
{
    length_ = std::sqrt(d * d + a * a) * 0.001;
    if (length_ == 0 || !std::isfinite(length_))
        return; // nothing to draw; the next link still hangs here
    // this->radius is the member with the default applied; the plain name is the constructor's
    // parameter, which may be 0.
    capsule_ = new scene3d::Mesh(scene3d::capsule_mesh(float(this->radius * 0.001), float(length_), SEGMENTS),
                                 link_material(), this);
    add(capsule_);
    start_triad_ = new scene3d::AxisTriad(TRIAD_LENGTH, this);
    add(start_triad_);
    end_triad_ = new scene3d::AxisTriad(TRIAD_LENGTH, this);
    add(end_triad_);
    place(theta_);
}

void DHParameterObject::place(double theta)
{
    theta_ = theta;
    const double c = std::cos(theta), s = std::sin(theta);
    if (capsule_) {
        capsule_->set_position(a / 2 * c * 0.001, a / 2 * s * 0.001, d / 2 * 0.001);
        // The pitch turns the z axis onto the line from origin to end: -90 degrees when d is 0,
        // -180 when a is 0. It points backwards, which does not show on a capsule centred on the
        // midpoint.
        capsule_->set_rotation_rpy(0, -std::atan2(d, a) * DEG - 90, theta * DEG);
    }
    const auto end_pose = [&](scene3d::Object3D &o) {
        o.set_position(a * c * 0.001, a * s * 0.001, d * 0.001);
        o.set_rotation_rpy(alpha * DEG, 0, theta * DEG);
    };
    if (end_triad_)
        end_pose(*end_triad_);
    // Also runs for a link without a capsule, which still turns its children. Deleted children
    // read as null and are skipped.
    for (const QPointer<scene3d::Object3D> &child : std::as_const(child_links_))
        if (child)
            end_pose(*child);
}

void DHParameterObject::add_link(scene3d::Object3D *next)
{
    if (!next || child_links().contains(next))
        return;
    child_links_.append(next);
    add(next);
    // Moves the new child to the link's end at the current angle, without waiting for a report.
    place(theta_);
}

scene3d::Object3D *DHParameterObject::child_link() const
{
    const auto links = child_links();
    return links.isEmpty() ? nullptr : links.front();
}

QList<scene3d::Object3D *> DHParameterObject::child_links() const
{
    QList<scene3d::Object3D *> out;
    for (const QPointer<scene3d::Object3D> &child : child_links_)
        if (child)
            out.append(child);
    return out;
}

void DHParameterObject::position_callback(int, int packet_id, const PacketValue &data)
{
    if (packet_id != int(PacketID::POSITION))
        return;
    const auto v = data.to_doubles();
    if (v.empty() || !std::isfinite(v[0]))
        return;
    // The device id is ignored, so the caller must pass only this joint's reports.
    place(theta_offset + v[0]);
}
