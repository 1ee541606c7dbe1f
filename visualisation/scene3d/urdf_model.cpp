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

void UrdfJoint::bind(UrdfModel *model, Object3D *motion)
{
    model_ = model;
    motion_ = motion;
    if (type == QLatin1String("revolute") || type == QLatin1String("continuous"))
        moves_ = Motion::TURNS;
    else if (type == QLatin1String("prismatic"))
        moves_ = Motion::SLIDES;
    else
        moves_ = Motion::NONE;
}

void UrdfJoint::move_to(double value, int depth)
{
    current_value_ = value;
    if (moves_ == Motion::TURNS) {
        motion_->set_rotation_turn(Eigen::AngleAxisd(value, axis));
    } else if (moves_ == Motion::SLIDES) {
        const Eigen::Vector3d at = axis * value;
        motion_->set_position(at.x(), at.y(), at.z());
    }
    if (depth >= MAX_MIMIC_DEPTH)
        return;
    for (UrdfJoint *follower : followers_)
        follower->move_to(value * follower->mimic->multiplier + follower->mimic->offset, depth + 1);
}

void UrdfModel::link_mimic_joints()
{
    for (auto &[name, joint] : joint_dict)
        joint->followers_.clear();
    // In the model's order of joints, as they always followed.
    for (auto &[name, follower] : joint_dict) {
        if (!follower->mimic)
            continue;
        if (UrdfJoint *leader = joint(follower->mimic->joint); leader && leader != follower.get())
            leader->followers_.push_back(follower.get());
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
