#include "rotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scene3d {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

Eigen::Matrix3d about(const Eigen::Vector3d &axis, double deg)
{
    return Eigen::AngleAxisd(deg * DEG, axis).toRotationMatrix();
}

// Below this cosine of the middle angle the outer two angles share one axis (gimbal lock).
constexpr double LOCKED = 1e-9;

} // namespace

Eigen::Matrix3d matrix_from_rot(const Angles &rot_deg)
{
    return about(Eigen::Vector3d::UnitX(), rot_deg[0]) * about(Eigen::Vector3d::UnitY(), rot_deg[1]) *
           about(Eigen::Vector3d::UnitZ(), rot_deg[2]);
}

Eigen::Matrix3d matrix_from_rpy(const Angles &rpy_deg)
{
    return about(Eigen::Vector3d::UnitZ(), rpy_deg[2]) * about(Eigen::Vector3d::UnitY(), rpy_deg[1]) *
           about(Eigen::Vector3d::UnitX(), rpy_deg[0]);
}

Angles rot_from_matrix(const Eigen::Matrix3d &r)
{
    // R = Rx(a)·Ry(b)·Rz(c): r02 = sin b, r12 = -sin a cos b, r22 = cos a cos b,
    // r01 = -cos b sin c, r00 = cos b cos c.
    const double cb = std::hypot(r(1, 2), r(2, 2));
    const double b = std::atan2(r(0, 2), cb);
    double a = 0, c = 0;
    if (cb > LOCKED) {
        a = std::atan2(-r(1, 2), r(2, 2));
        c = std::atan2(-r(0, 1), r(0, 0));
    } else {
        // c = 0: R = Rx(a)·Ry(±90), whose r21 = sin a and r11 = cos a.
        a = std::atan2(r(2, 1), r(1, 1));
    }
    return {a / DEG, b / DEG, c / DEG};
}

Angles rpy_from_matrix(const Eigen::Matrix3d &r)
{
    // R = Rz(y)·Ry(p)·Rx(x): r20 = -sin p, r21 = cos p sin x, r22 = cos p cos x,
    // r10 = cos p sin y, r00 = cos p cos y.
    const double cp = std::hypot(r(2, 1), r(2, 2));
    const double p = std::atan2(-r(2, 0), cp);
    double x = 0, y = 0;
    if (cp > LOCKED) {
        x = std::atan2(r(2, 1), r(2, 2));
        y = std::atan2(r(1, 0), r(0, 0));
    } else {
        // yaw = 0: R = Ry(±90)·Rx(x), whose r12 = -sin x and r11 = cos x.
        x = std::atan2(-r(1, 2), r(1, 1));
    }
    return {x / DEG, p / DEG, y / DEG};
}

Angles rpy_from_rotation_vector(const Angles &rv_rad)
{
    const Eigen::Vector3d rv(rv_rad[0], rv_rad[1], rv_rad[2]);
    const double angle = rv.norm();
    return rpy_from_matrix(angle > 0 ? Eigen::AngleAxisd(angle, rv / angle).toRotationMatrix()
                                     : Eigen::Matrix3d::Identity());
}

Angles rpy_from_rot(const Angles &rot_deg) { return rpy_from_matrix(matrix_from_rot(rot_deg)); }

Angles rot_from_rpy(const Angles &rpy_deg) { return rot_from_matrix(matrix_from_rpy(rpy_deg)); }

QQuaternion quaternion_from_matrix(const Eigen::Matrix3d &r)
{
    Eigen::Quaterniond q(r);
    q.normalize();
    return QQuaternion(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                       static_cast<float>(q.z()));
}

} // namespace scene3d
