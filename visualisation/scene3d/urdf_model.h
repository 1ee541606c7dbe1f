#pragma once
// A robot model loaded from URDF: one object per link, joined by joints that move their child
// links. Every object of the model is owned by the model.
#include "object3d.h"

#include <Eigen/Core>

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scene3d {

class UrdfModel;

struct UrdfOrigin {
    Angles xyz{0, 0, 0}; // metres
    Angles rpy{0, 0, 0}; // radians, as the file gives them
};

struct UrdfMimic {
    QString joint;
    double multiplier = 1.0;
    double offset = 0.0;
};

class UrdfJoint {
public:
    QString name;
    // "revolute", "continuous", "prismatic", "fixed", "floating" or "planar".
    QString type;
    UrdfOrigin origin;
    Eigen::Vector3d axis{1, 0, 0};
    std::optional<UrdfMimic> mimic;
    QString parent; // link names
    QString child;

    // Radians for turning joints, metres for sliding ones; joints that mimic this one follow.
    void set_position(double value);
    double current_value() const { return current_value_; }
    // The object between the joint's origin and its child link that the joint turns or slides.
    Object3D *motion() const { return motion_; }

    // Made by the loader, with the type set: the model whose mimic joints follow, and the object
    // this joint moves.
    void bind(UrdfModel *model, Object3D *motion);

private:
    friend class UrdfModel;
    void move_to(double value, int depth);

    enum class Motion { NONE, TURNS, SLIDES };
    UrdfModel *model_ = nullptr;
    Object3D *motion_ = nullptr;
    // Known once: a joint moves at every reply of its board.
    Motion moves_ = Motion::NONE;
    std::vector<UrdfJoint *> followers_; // the joints that mimic this one
    double current_value_ = 0.0;
};

class UrdfModel : public Object3D {
    Q_OBJECT
public:
    explicit UrdfModel(QQuick3DNode *parent = nullptr) : Object3D(parent) {}

    std::map<QString, Object3D *> link_dict;
    std::map<QString, std::unique_ptr<UrdfJoint>> joint_dict;

    Object3D *link(const QString &name) const;
    UrdfJoint *joint(const QString &name) const;
    // Made by the loader once every joint is in: each joint learns the joints that mimic it.
    void link_mimic_joints();
};

} // namespace scene3d
