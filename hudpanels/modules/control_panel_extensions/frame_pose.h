#pragma once
// The arithmetic of the target-pose and work-frame panels: the gizmo's angles as roll, pitch and
// yaw, the angle wrap of typed angles, the device pose packets, and one step of a frame moving at a
// velocity. Poses here are x, y, z then roll, pitch, yaw in degrees (the 3D side's order).
#include <array>
#include <optional>
#include <vector>

namespace frame_pose {

using Six = std::array<double, 6>;
using Three = std::array<double, 3>;

// The gizmo's angles (the scene layer's, extrinsic z-y-x read from its x, y, z angles) re-expressed
// as extrinsic x-y-z roll, pitch, yaw.
Three rpy_from_gizmo(const Three &rotation_deg);

// Into -180..180 as (v + 180) mod 360 - 180, the modulo taking the sign of the divisor.
double wrap_deg(double degrees);

// A device pose packet (x, y, z mm, yaw, pitch, roll rad) as x, y, z metres and roll, pitch, yaw
// degrees; nothing when it is short or holds a value that is not finite.
std::optional<Six> from_device_pose(const std::vector<double> &data);
// x, y, z metres and roll, pitch, yaw degrees as a device pose packet.
std::vector<double> to_device_pose(const Six &pose);

// The frame after one step of `dt` seconds at `velocity` (x, y, z in mm/s along the frame's own
// axes, then yaw, pitch, roll in rad/s about them).
Six velocity_step(const Six &frame, const Six &velocity, double dt);

} // namespace frame_pose
