#include "visualisation/control/controller_common.h"

#include "products/base_products.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/urdf_model.h"

#include <cmath>

// --- JointController -------------------------------------------------------------------------------

JointController::JointController(VisArm &model, const QString &joint_name, scene3d::UrdfJoint *urdf_joint,
                                 const arm_tables::JointRecord &joint_record)
    : name(joint_name), joint(urdf_joint), record(joint_record), model_(model)
{
}

void JointController::set_position(double value)
{
    if (!std::isfinite(value))
        return;
    position = value;
    joint->set_position(value);
    scene3d::UrdfModel *effector_model = model_.end_effector_model();
    if (!end_effector || !effector_model)
        return;
    const auto [driven, angle] = end_effector->set_push_rod(value);
    if (scene3d::UrdfJoint *driven_joint = effector_model->joint(driven))
        driven_joint->set_position(angle);
}

void JointController::update_end_effector()
{
    if (record.kind != arm_tables::ARROW::EFFECTOR)
        return;
    const auto fitted = model_.product.end_effector();
    end_effector = fitted ? arm_tables::effector_entry_for(*fitted) : nullptr;
}

// --- ArmController ---------------------------------------------------------------------------------

ArmController::ArmController(VisArm &model, const arm_tables::ArmEntry &entry) : model_(model)
{
    for (const auto &[name, joint] : model.arm()->joint_dict) {
        const bool movable = joint->type == QLatin1String("revolute") || joint->type == QLatin1String("prismatic");
        if (!movable || joint->mimic)
            continue;
        const arm_tables::JointRecord &record = entry.joint(name);
        joints_.emplace(name, std::make_unique<JointController>(model, name, joint.get(), record));
        set_joint_position(name, record.initial);
    }
    update_end_effector();
}

ArmController::~ArmController() = default;

bool ArmController::set_joint_position(const QString &joint_name, double value)
{
    JointController *controller = joint_controller(joint_name);
    if (!controller)
        return false;
    if (controller->joint->type == QLatin1String("prismatic"))
        value /= 1000.0;
    controller->set_position(value);
    return true;
}

void ArmController::update_end_effector()
{
    for (auto &[name, controller] : joints_)
        controller->update_end_effector();
}

void ArmController::remove_self() {}

JointController *ArmController::joint_controller(const QString &joint_name) const
{
    const auto it = joints_.find(joint_name);
    return it == joints_.end() ? nullptr : it->second.get();
}
