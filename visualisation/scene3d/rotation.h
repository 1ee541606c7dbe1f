#pragma once
// The scene's two ways of writing a rotation as three angles in degrees:
// - the layer's own angles (`rot`, `set_rotation`): about x, then the turned y, then the turned z,
//   R = Rx·Ry·Rz (the same rotation read as extrinsic z-y-x);
// - roll, pitch, yaw (`set_rotation_rpy`, device poses): extrinsic x-y-z, R = Rz·Ry·Rx.
// Both are built explicitly with Eigen so neither depends on a toolkit's Euler order.
#include <Eigen/Geometry>

#include <QQuaternion>

#include <array>

namespace scene3d {

using Angles = std::array<double, 3>;

Eigen::Matrix3d matrix_from_rot(const Angles &rot_deg);
Eigen::Matrix3d matrix_from_rpy(const Angles &rpy_deg);

// The angles giving R back, pitch (the middle angle) in -90..90. Where the middle angle is ±90 the
// first and last angles are not unique: the last is then 0.
Angles rot_from_matrix(const Eigen::Matrix3d &r);
Angles rpy_from_matrix(const Eigen::Matrix3d &r);
// A rotation vector (axis times angle, radians) as roll, pitch, yaw.
Angles rpy_from_rotation_vector(const Angles &rv_rad);

// The layer's angles re-expressed as roll, pitch, yaw, and back.
Angles rpy_from_rot(const Angles &rot_deg);
Angles rot_from_rpy(const Angles &rpy_deg);

QQuaternion quaternion_from_matrix(const Eigen::Matrix3d &r);

} // namespace scene3d
