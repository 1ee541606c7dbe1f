#pragma once
// The driver of an arm model: one joint controller per movable joint of the URDF model, which sets
// the model joint (and the end effector's linkage-driven joint for the jaw) from device values.
#include "visualisation/arms/arm_configurations.h"
#include "visualisation/arms/end_effectors.h"

#include "HC_Core/async_tools.h"
#include "HC_Core/enums/packet_value.h"
#include "visualisation/scene3d/rotation.h"

#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scene3d {
class Object3D;
class ProgressRing;
class UrdfJoint;
}
class ArrowObject;
class ArrowWidget;
class VisArm;
class GlobalFrame;
class LocalFrame;

// The joint telemetry a ring can show: the packet and either a fixed range or the packet whose
// reply gives it. No packet: the rings are off.
struct JointIndicatorType {
    std::optional<int> packet;
    double minimum = 0.0;
    double maximum = 100.0;
    // Range from this packet's reply: 0 .. max(|max|, |min|) of a limit, or the temperature
    // parameters' min .. max.
    std::optional<int> limit_packet;
};
// By the names the 3D view settings offer; nothing for a name it does not know.
std::optional<JointIndicatorType> joint_indicator_type(const QString &name);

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
    // The same in device units: a sliding joint's millimetres become metres.
    void set_device_position(double value) { set_position(sliding_ ? value / 1000.0 : value); }
    // Takes the fitted end effector's entry (jaw joints only), then rebuilds the arrows when shown.
    void update_end_effector();

    // --- Arrows ---
    bool arrows_enabled = false;
    ArrowObject *arrows() const { return arrows_.get(); }
    const std::vector<std::unique_ptr<ArrowWidget>> &arrow_widgets() const { return widgets_; }
    void show_joint_arrows();
    // Takes the arrows away; one held stops its joint.
    void remove_joint_arrows();
    void command_joint(double direction);
    void stop_joint();

    // --- Telemetry ring ---
    double joint_indicator_min = 0.0;
    double joint_indicator_max = 100.0;
    bool joint_indicator_enabled = false;
    bool joint_indicator_absolute = false;
    scene3d::ProgressRing *joint_indicator() const { return ring_.get(); }
    void toggle_joint_indicator(bool on, bool absolute);
    // Percent of the range; a range of no width shows 0 %.
    void set_joint_indicator_value(double value);
    ~JointController();

private:
    void destroy_arrows();
    scene3d::Object3D *parent_link() const;
    scene3d::Angles child_position() const;

    VisArm &model_;
    const bool sliding_;
    std::unique_ptr<ArrowObject> arrows_;
    std::vector<std::unique_ptr<ArrowWidget>> widgets_;
    std::vector<int> arrow_ids_;
    std::unique_ptr<scene3d::ProgressRing> ring_;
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
    // Rings off and arrows away (a held one stops its joint).
    void remove_self();

    void show_joint_arrows();
    void remove_joint_arrows();
    // Switches every joint's ring to `type` ("NONE" and unknown types switch them off).
    void change_joint_indicators(const QString &type, bool absolute);
    QString joint_indicators_type_str = QStringLiteral("NONE");
    // A zero demand for every joint.
    void stop_arm();

    // The frame controls on the arm's attachment object, made when first asked for (the product
    // is complete by then, so its kind decides what they can drive).
    GlobalFrame &global_frame();
    LocalFrame &local_frame();
    bool has_frames() const { return global_frame_ || local_frame_; }

    JointController *joint_controller(const QString &joint_name) const;
    const std::map<QString, std::unique_ptr<JointController>> &joint_controllers() const { return joints_; }

private:
    void indicator_receive(int device_id, int packet_id, const PacketValue &data);
    JointController *controller_of_device(int device_id) const;

    VisArm &model_;
    std::map<QString, std::unique_ptr<JointController>> joints_;
    std::optional<int> indicator_packet_;
    std::vector<std::pair<int, hc::CallbackToken>> indicator_heartbeats_;
    // Dropped on every change of type, so a late limit reply of an earlier type sets nothing.
    std::shared_ptr<int> limit_generation_ = std::make_shared<int>(0);
    std::unique_ptr<GlobalFrame> global_frame_;
    std::unique_ptr<LocalFrame> local_frame_;
};
