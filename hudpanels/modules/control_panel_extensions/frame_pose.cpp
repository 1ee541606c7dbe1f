#include "hudpanels/modules/control_panel_extensions/frame_pose.h"

#include "visualisation/scene3d/rotation.h"

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>

namespace frame_pose {

namespace {
constexpr double DEG = 180.0 / std::numbers::pi;
} // namespace

Three rpy_from_gizmo(const Three &r)
{
    // The three angles taken in order about z, y and x of the fixed axes, R = Rx(r2)·Ry(r1)·Rz(r0),
    // read back as extrinsic x, y, z angles (ax, ay, az), R = Rz(az)·Ry(ay)·Rx(ax). The labels then
    // swap: the angle about the gizmo's x is roll.
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    const Eigen::Matrix3d m = (AngleAxisd(r[2] / DEG, Vector3d::UnitX()) * AngleAxisd(r[1] / DEG, Vector3d::UnitY()) *
                               AngleAxisd(r[0] / DEG, Vector3d::UnitZ()))
                                  .toRotationMatrix();
    const scene3d::Angles a = scene3d::rpy_from_matrix(m);
    return {a[2], a[1], a[0]};
}

double wrap_deg(double v)
{
    double m = std::fmod(v + 180.0, 360.0);
    if (m < 0)
        m += 360.0;
    return m - 180.0;
}

std::optional<Six> from_device_pose(const std::vector<double> &d)
{
    if (d.size() < 6)
        return std::nullopt;
    for (size_t i = 0; i < 6; ++i)
        if (!std::isfinite(d[i]))
            return std::nullopt;
    return Six{d[0] / 1000, d[1] / 1000, d[2] / 1000, d[5] * DEG, d[4] * DEG, d[3] * DEG};
}

std::vector<double> to_device_pose(const Six &p)
{
    return {p[0] * 1000, p[1] * 1000, p[2] * 1000, p[5] / DEG, p[4] / DEG, p[3] / DEG};
}

Six velocity_step(const Six &frame, const Six &v, double dt)
{
    const Eigen::Matrix3d r = scene3d::matrix_from_rpy({frame[3], frame[4], frame[5]});
    const Eigen::Vector3d move = r * (Eigen::Vector3d(v[0], v[1], v[2]) * dt * 0.001);
    // The turn about the frame's own axes: the rotation vector (roll, pitch, yaw rates) × dt.
    const Eigen::Vector3d turn = Eigen::Vector3d(v[5], v[4], v[3]) * dt;
    Eigen::Matrix3d step = Eigen::Matrix3d::Identity();
    if (const double angle = turn.norm(); angle > 0)
        step = Eigen::AngleAxisd(angle, turn / angle).toRotationMatrix();
    const scene3d::Angles rpy = scene3d::rpy_from_matrix(r * step);
    return {frame[0] + move.x(), frame[1] + move.y(), frame[2] + move.z(), rpy[0], rpy[1], rpy[2]};
}

} // namespace frame_pose
