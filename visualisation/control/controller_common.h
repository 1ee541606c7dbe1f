#pragma once
// The driver of an arm model: one joint controller per movable joint of the URDF model, which sets
// the model joint (and the end effector's linkage-driven joint for the jaw) from device values.
#include "visualisation/arms/arm_configurations.h"
#include "visualisation/arms/end_effectors.h"

#include <QString>

#include <map>
#include <memory>

namespace scene3d {
class UrdfJoint;
}
class VisArm;

class JointController {
public:
    JointController(VisArm &model, const QString &name, scene3d::UrdfJoint *joint, const arm_tables::JointRecord &record);
    JointController(const JointController &) = delete;
    JointController &operator=(const JointController &) = delete;

    const QString name;
    scene3d::UrdfJoint *const joint;
    const arm_tables::JointRecord record;
    // The last value set (model units: radians or metres).
    double position = 0;
    // For the jaw joint of an arm with a fitted end effector: that end effector's entry.
    const arm_tables::EffectorEntry *end_effector = nullptr;

    // Sets the model joint, and through the jaw's linkage the end effector's driven joint.
    void set_position(double value);
    // Takes the fitted end effector's entry (jaw joints only).
    void update_end_effector();

private:
    VisArm &model_;
};

class ArmController {
public:
    // Throws std::out_of_range when the entry holds no record for a movable joint of the model.
    ArmController(VisArm &model, const arm_tables::ArmEntry &entry);
    ~ArmController();
    ArmController(const ArmController &) = delete;
    ArmController &operator=(const ArmController &) = delete;

    // Device units: a sliding joint's millimetres become metres. False for a joint without controller.
    bool set_joint_position(const QString &joint_name, double value);
    void update_end_effector();
    void remove_self();

    JointController *joint_controller(const QString &joint_name) const;
    const std::map<QString, std::unique_ptr<JointController>> &joint_controllers() const { return joints_; }

private:
    VisArm &model_;
    std::map<QString, std::unique_ptr<JointController>> joints_;
};
