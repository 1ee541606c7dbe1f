#pragma once
// How a drag on a gizmo turns the pointer's ray into a movement. All in one frame (the scene's).
#include "visualisation/picking/pick_handler.h"

#include <QVector3D>

#include <optional>

namespace scene3d {

struct Ray {
    QVector3D origin;
    QVector3D direction; // need not be normalised; zero means no ray
};

// The pointer's ray as a picker hands it over.
inline Ray ray_of(const picking::PickEvent &event) { return {event.ray_origin, event.ray_direction}; }

// The parameter t of the point origin + t·direction of the axis line that is nearest to the ray
// (in units of |direction|); nothing when the ray runs parallel to the axis, where every point of
// the axis is equally near and a move would jump.
std::optional<double> axis_param_nearest_ray(const QVector3D &origin, const QVector3D &direction, const Ray &ray);

// Where the ray's line meets the plane through `point` with normal `normal`; nothing when it runs
// parallel to the plane.
std::optional<QVector3D> ray_plane_hit(const QVector3D &point, const QVector3D &normal, const Ray &ray);

// The angle in degrees (-180..180) that turns `from` onto `to` about `normal`, both seen in the plane
// normal to it; nothing when either lies (nearly) on the normal.
std::optional<double> signed_angle_deg(const QVector3D &from, const QVector3D &to, const QVector3D &normal);

} // namespace scene3d
