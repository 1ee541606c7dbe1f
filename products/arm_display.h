#pragma once
// What an arm shows of itself outside the product model: its 3D model, its joint-limit bars, its
// mounting-pose editor, and the error summary grid's list of products. The product model reaches
// them only through these interfaces; until the 3D view and the panels install their makers, an
// arm gets null displays that do nothing, so arms work (and are tested) without a screen.
#include "HC_Core/devicemanager/end_effectors.h"

#include <nlohmann/json.hpp>

#include <QString>

class QObject;

#include <array>
#include <functional>
#include <memory>
#include <optional>

class Device;
class ProductArm;

namespace arm_display {

// The joint telemetry rings' types, as the 3D view settings offer them; "NONE" is off.
inline const std::array<const char *, 14> JOINT_INDICATOR_TYPES{
    "NONE", "Current", "Velocity", "Max Acceleration", "Torque", "Power", "Openloop", "Pressure", "Temperature",
    "Humidity", "Velocity Demand Inner", "Position Demand Inner", "Current Demand Direct", "Current Demand Feedforward"};

// The arm's 3D model (with its arm controller).
class ArmModel {
public:
    // Told when any model goes away, whatever removed it, so that no list of the 3D view keeps
    // a model that no longer exists. Installed by the main 3D view while it exists.
    static std::function<void(ArmModel *)> &on_destroyed()
    {
        static std::function<void(ArmModel *)> hook;
        return hook;
    }

    ArmModel() = default;
    ArmModel(const ArmModel &) = delete;
    ArmModel &operator=(const ArmModel &) = delete;
    virtual ~ArmModel()
    {
        if (on_destroyed())
            on_destroyed()(this);
    }
    virtual void show_end_effector(std::optional<EndEffectors> end_effector) { (void)end_effector; }
    // Takes the model out of the scene (the arm is being removed).
    virtual void remove() {}
    // The node of the loaded URDF model (a Quick 3D node), added to the main view's base.
    virtual QObject *scene_object() const { return nullptr; }
    // The selection mark the 3D view draws on the selected arm.
    virtual void set_selected(bool on) { selected_ = on; }
    virtual bool selected() const { return selected_; }
    // Switches the joint telemetry rings to `type` ("NONE" switches them off), showing absolute
    // values when `absolute` is set.
    virtual void change_joint_indicators(const QString &type, bool absolute) { (void)type, (void)absolute; }

private:
    bool selected_ = false;
};

// The arm's joint-limit bars.
class JointLimitDisplay {
public:
    virtual ~JointLimitDisplay() = default;
    // The bars on every joint (the joint-limits setup module switches them).
    virtual void show_joint_limits() {}
    virtual void hide_joint_limits() {}
    virtual void remove() {}
};

// The editor of the arm's mounting pose, on its mounting board.
class MountingPositionEditor {
public:
    // x, y, z in metres, then three rotations in radians.
    using Pose = std::array<double, 6>;
    virtual ~MountingPositionEditor() = default;
    // The pose the arm is mounted at (the saved user settings keep it).
    virtual Pose mounting_position() const { return pose_; }
    virtual void set_mounting_position(const Pose &pose) { pose_ = pose; }

private:
    Pose pose_{};
};

// The arm's obstacle display: "wireframe" while the arm is selected, "off" otherwise.
class ObstacleDisplay {
public:
    virtual ~ObstacleDisplay() = default;
    virtual void set_mode(const QString &mode) { (void)mode; }
    // The mode of every obstacle of the arm at once ("wireframe", "off"), as the 3D view settings
    // switch the obstacles.
    virtual void set_global_mode(const QString &mode) { (void)mode; }
    virtual void hide() {}
    // Back to showing the obstacles in the frame they are given in.
    virtual void reset_to_global_mode() {}
};

// The editor of the arm's obstacles.
class ObstacleEditor {
public:
    virtual ~ObstacleEditor() = default;
};

// Marks collisions of the arm with its obstacles while enabled.
class CollisionDetector {
public:
    virtual ~CollisionDetector() = default;
    virtual void set_enabled(bool on) { (void)on; }
    // Takes the collision marker out of the scene.
    virtual void remove_marker() {}
};

// Makers installed by the 3D view and the panels. Each gets the arm and its section of the arm
// configuration; an empty maker gives the null display.
struct Makers {
    // `probe`: the inspection arm's model variant.
    std::function<std::unique_ptr<ArmModel>(ProductArm &arm, const nlohmann::json &section, bool probe)> arm_model;
    std::function<std::unique_ptr<JointLimitDisplay>(ProductArm &arm, const nlohmann::json &section)> joint_limits;
    std::function<std::unique_ptr<MountingPositionEditor>(ProductArm &arm, Device &mounting_device, ArmModel &model)>
        mounting_position;
    // Set while the error summary grid exists: it rebuilds its list of products.
    std::function<void()> update_error_grid_products;
    // Set while the main 3D view makes the arm models: makes a model its selected arm.
    std::function<void(ArmModel *model)> select_in_main_view;
    // The obstacles of a kinematics arm, on its kinematics base board.
    std::function<std::unique_ptr<ObstacleDisplay>(ProductArm &arm, Device &kinematics_base)> obstacle_display;
    std::function<std::unique_ptr<ObstacleEditor>(ProductArm &arm, Device &kinematics_base, ObstacleDisplay &display)>
        obstacle_editor;
    std::function<std::unique_ptr<CollisionDetector>(ProductArm &arm, Device &kinematics_base,
                                                     ObstacleDisplay &display)>
        collision_detector;
};

inline Makers &makers()
{
    static Makers m;
    return m;
}

inline std::unique_ptr<ArmModel> make_arm_model(ProductArm &arm, const nlohmann::json &section, bool probe)
{
    auto model = makers().arm_model ? makers().arm_model(arm, section, probe) : nullptr;
    return model ? std::move(model) : std::make_unique<ArmModel>();
}

inline std::unique_ptr<JointLimitDisplay> make_joint_limits(ProductArm &arm, const nlohmann::json &section)
{
    auto display = makers().joint_limits ? makers().joint_limits(arm, section) : nullptr;
    return display ? std::move(display) : std::make_unique<JointLimitDisplay>();
}

inline std::unique_ptr<MountingPositionEditor> make_mounting_position(ProductArm &arm, Device &device, ArmModel &model)
{
    auto editor = makers().mounting_position ? makers().mounting_position(arm, device, model) : nullptr;
    return editor ? std::move(editor) : std::make_unique<MountingPositionEditor>();
}

// Makes the model the main 3D view's selected arm (the arm its target-pose and work-frame panels
// and its collision chain work on); nothing without a main view.
inline void select_in_main_view(ArmModel *model)
{
    if (model && makers().select_in_main_view)
        makers().select_in_main_view(model);
}

inline std::unique_ptr<ObstacleDisplay> make_obstacle_display(ProductArm &arm, Device &base)
{
    auto made = makers().obstacle_display ? makers().obstacle_display(arm, base) : nullptr;
    return made ? std::move(made) : std::make_unique<ObstacleDisplay>();
}

inline std::unique_ptr<ObstacleEditor> make_obstacle_editor(ProductArm &arm, Device &base, ObstacleDisplay &display)
{
    auto made = makers().obstacle_editor ? makers().obstacle_editor(arm, base, display) : nullptr;
    return made ? std::move(made) : std::make_unique<ObstacleEditor>();
}

inline std::unique_ptr<CollisionDetector> make_collision_detector(ProductArm &arm, Device &base,
                                                                  ObstacleDisplay &display)
{
    auto made = makers().collision_detector ? makers().collision_detector(arm, base, display) : nullptr;
    return made ? std::move(made) : std::make_unique<CollisionDetector>();
}

inline void update_error_grid_products()
{
    if (makers().update_error_grid_products)
        makers().update_error_grid_products();
}

} // namespace arm_display
