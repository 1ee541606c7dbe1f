/*
 * Solves the geometry behind a drag: the point of an axis nearest a ray, a ray's crossing with a
 * plane, and a signed angle within a plane. Float vectors are widened to double for the sums. A
 * zero direction or a parallel arrangement gives nullopt, so callers must test the result before
 * using it.
 */
#include "gizmo_math.h"

#include <cmath>
#include <numbers>

namespace scene3d {

namespace {

// Directions closer than this (sine of the angle between them) count as parallel.
constexpr double PARALLEL = 1e-6;

struct V {
    double x, y, z;
    explicit V(const QVector3D &q) : x(q.x()), y(q.y()), z(q.z()) {}
    V(double a, double b, double c) : x(a), y(b), z(c) {}
    V operator-(const V &o) const { return {x - o.x, y - o.y, z - o.z}; }
    V operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const V &o) const { return x * o.x + y * o.y + z * o.z; }
    V cross(const V &o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double norm() const { return std::sqrt(dot(*this)); }
};

} // namespace

std::optional<double> axis_param_nearest_ray(const QVector3D &origin, const QVector3D &direction, const Ray &ray)
{
    const V a(direction), d(ray.direction), w(QVector3D(origin - ray.origin));
    const double aa = a.dot(a), dd = d.dot(d), ad = a.dot(d);
    if (!(aa > 0) || !(dd > 0))
        return std::nullopt;
    // Equals |a|²|d|² times the squared sine between the lines, so the limit below is PARALLEL
    // squared. A relative 1e-12 would drown in float rounding, hence the doubles.
    const double denom = aa * dd - ad * ad;
    if (!(denom > PARALLEL * PARALLEL * aa * dd) || !std::isfinite(denom))
        return std::nullopt;
    // Comes from minimising |w + t·a - s·d|² over t and s. With a = (2,0,0), d = (0,0,1), w =
    // (-2,0,-4) it is 4 / 4 = 1.
    const double t = (ad * d.dot(w) - dd * a.dot(w)) / denom;
    return std::isfinite(t) ? std::optional<double>(t) : std::nullopt;
}

std::optional<QVector3D> ray_plane_hit(const QVector3D &point, const QVector3D &normal, const Ray &ray)
{
    const V n(normal), d(ray.direction);
    const double nn = n.norm(), dn = d.norm();
    if (!(nn > 0) || !(dn > 0))
        return std::nullopt;
    const double along = n.dot(d);
    if (std::abs(along) < PARALLEL * nn * dn)
        return std::nullopt;
    // A negative s is accepted, so a plane behind the ray's origin is hit too.
    const double s = n.dot(V(QVector3D(point - ray.origin))) / along;
    if (!std::isfinite(s))
        return std::nullopt;
    return ray.origin + ray.direction * static_cast<float>(s);
}

std::optional<double> signed_angle_deg(const QVector3D &from, const QVector3D &to, const QVector3D &normal)
{
    const V n0(normal);
    const double nn = n0.norm();
    if (!(nn > 0))
        return std::nullopt;
    const V n = n0 * (1.0 / nn);
    // Only the parts in the plane count.
    const V f0(from), t0(to);
    const V f = f0 - n * n.dot(f0), t = t0 - n * n.dot(t0);
    const double fl = f.norm(), tl = t.norm();
    // The limit grows with vectors longer than 1 and stays at PARALLEL for shorter ones.
    if (fl < PARALLEL * std::max(1.0, f0.norm()) || tl < PARALLEL * std::max(1.0, t0.norm()))
        return std::nullopt;
    return std::atan2(f.cross(t).dot(n), f.dot(t)) * 180.0 / std::numbers::pi;
}

} // namespace scene3d
