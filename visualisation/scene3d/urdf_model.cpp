#include "urdf_model.h"

#include <Eigen/Geometry>

#include <cmath>

namespace scene3d {

namespace {

// Mimic chains deeper than this are a loop in the file, not a mechanism.
constexpr int MAX_MIMIC_DEPTH = 16;

} // namespace

void UrdfJoint::set_position(double value)
{
    // A reading that is not a number leaves the joint where it was. A reading that repeats the
    // joint's value changes nothing: turning the node to the same place again can still mark the
    // scene changed (the node compares rotations after normalising them), and a standing arm
    // would keep the view drawing.
    if (std::isfinite(value) && value != current_value_)
        move_to(value, 0);
}

void UrdfJoint::move_to(double value, int depth)
{
    current_value_ = value;
    if (type == QLatin1String("revolute") || type == QLatin1String("continuous")) {
        motion_->set_rotation_matrix(Eigen::AngleAxisd(value, axis).toRotationMatrix());
    } else if (type == QLatin1String("prismatic")) {
        const Eigen::Vector3d at = axis * value;
        motion_->set_position(at.x(), at.y(), at.z());
    }
    if (depth >= MAX_MIMIC_DEPTH || !model_)
        return;
    for (const auto &[joint_name, follower] : model_->joint_dict) {
        if (follower->mimic && follower->mimic->joint == name && follower.get() != this)
            follower->move_to(value * follower->mimic->multiplier + follower->mimic->offset, depth + 1);
    }
}

Object3D *UrdfModel::link(const QString &name) const
{
    const auto it = link_dict.find(name);
    return it == link_dict.end() ? nullptr : it->second;
}

UrdfJoint *UrdfModel::joint(const QString &name) const
{
    const auto it = joint_dict.find(name);
    return it == joint_dict.end() ? nullptr : it->second.get();
}

} // namespace scene3d
