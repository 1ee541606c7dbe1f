#pragma once
// An arm's live 3D model in the main view: its URDF model moved by the joints' POSITION
// heartbeats, its fitted end effector driven through the jaw's linkage, the link models the
// second line's 7- and 5-function arms announce, and the driver of its joint overlays.
//
// The product owns the model. Everything the model puts on the product (heartbeats, permanent
// callbacks, persistent binds, the selection watch) it takes off again in remove_self, so a
// removed arm's connection holds nothing of it.
#include "HC_Core/async_tools.h"
#include "products/arm_display.h"
#include "visualisation/arms/arm_configurations.h"
#include "visualisation/arms/device_values.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/urdf_loader.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class ArmController;
class JointController;
class ProductArm;
class VisArm;
class VisWidget;

// The model's pick handler: a touch selects its product, and selects the model in the main view
// (a touch on the selected model unselects it there).
class VisArmWidget : public picking::PickHandler {
public:
    explicit VisArmWidget(VisArm &model) : model_(model) {}
    void on_touch_down(const picking::PickEvent &event) override;

private:
    VisArm &model_;
};

class VisArm : public QObject, public arm_display::ArmModel {
    Q_OBJECT
public:
    using ControlCommandCallback = std::function<void(ProductArm &, int device_id, double direction)>;
    using FrameCommandCallback = std::function<void(ProductArm &, const std::array<double, 6> &)>;

    static constexpr double POSITION_FREQUENCY = 20.0;
    static constexpr double LINK_FREQUENCY = 10.0;
    static constexpr double SELECTION_LIGHTEN = 0.15;
    // How long a newly selected model shows lighter.
    static constexpr int SELECTION_FLASH_MS = 300;

    // Set while joint arrows are shown on the arms.
    static bool control_arrows_active;

    // Throws std::out_of_range when the product's class has no arm-table entry or the model has a
    // movable joint without a record. `view` may be null (no 3D view: the model is built unseen).
    VisArm(ProductArm &product, const nlohmann::json &section, VisWidget *view);
    ~VisArm() override;

    ProductArm &product;
    const arm_tables::ArmEntry &entry;

    scene3d::UrdfModel *arm() const { return arm_.get(); }
    scene3d::UrdfModel *end_effector_model() const { return end_effector_.get(); }
    scene3d::UrdfModel *attachment_model() const { return attachment_.get(); }
    ArmController *arm_controller() const { return arm_controller_.get(); }
    int color_id() const { return color_id_; }
    const std::vector<scene3d::Object3D *> &attachment_points() const { return attachment_points_; }
    // Device id -> the first link transform it sent.
    const std::map<int, std::vector<double>> &received_link_parameters() const { return received_link_parameters_; }

    // Where obstacles, gizmos and markers attach: the main view's base for arms whose obstacles
    // are given in the global frame, else the model.
    scene3d::Object3D *get_attachment_object() const;

    void set_end_effector();
    // 1 when the value moved a joint of the model, else 0.
    int set_joint_from_device_id(int device_id, double value);
    int set_joint_from_name(const QString &joint_name, double value);
    void set_position(double x, double y, double z);
    void set_rotation(double x, double y, double z, double ignored = 0);

    void set_control_command_callback(ControlCommandCallback callback) { control_command_callback_ = std::move(callback); }
    void set_global_ik_control_command_callback(FrameCommandCallback callback) { global_ik_callback_ = std::move(callback); }
    void set_local_ik_control_command_callback(FrameCommandCallback callback) { local_ik_callback_ = std::move(callback); }
    void set_work_ik_control_command_callback(FrameCommandCallback callback) { work_ik_callback_ = std::move(callback); }
    void control_command(int device_id, double direction);
    const FrameCommandCallback &global_ik_control_command_callback() const { return global_ik_callback_; }
    const FrameCommandCallback &local_ik_control_command_callback() const { return local_ik_callback_; }
    const FrameCommandCallback &work_ik_control_command_callback() const { return work_ik_callback_; }
    // Shows or hides the global and local frame gizmos (nothing for an arm they cannot drive).
    void show_global_ik_arrows(bool on);
    void show_local_ik_arrows(bool on);

    // Shows or removes every joint's arrows (control_arrows_active follows).
    void show_joint_arrows();
    void remove_joint_arrows();

    void remove_self();
    bool removed() const { return removed_; }
    VisWidget *view() const;
    VisArmWidget *arm_widget() const { return arm_widget_.get(); }
    DeviceValues &device_values() { return values_; }

    // --- arm_display::ArmModel ---
    void show_end_effector(std::optional<EndEffectors>) override { set_end_effector(); }
    void remove() override { remove_self(); }
    QObject *scene_object() const override;
    void change_joint_indicators(const QString &type, bool absolute) override;

private:
    struct Registration {
        int device_id;
        int packet_id;
        hc::CallbackToken token;
    };

    void add_attachment_points(const nlohmann::json &section);
    // Sets the device's joint; by_device: the joint is looked up from the device id.
    void position_receive(int device_id, int packet_id, const PacketValue &data, JointController *controller, bool by_device);
    void set_up_link_models();
    void link_transform_receive(int device_id, int packet_id, const PacketValue &data);
    void mechanical_version_receive(int device_id, int packet_id, const PacketValue &data);
    void update_link_attachment();
    void on_selected_device();
    scene3d::Object3D *joint_child(const QString &joint_name) const;
    void drop_heartbeat(int device_id, int packet_id);

    QPointer<VisWidget> view_;
    scene3d::UrdfLoader loader_;
    std::unique_ptr<scene3d::UrdfModel> arm_;
    std::unique_ptr<scene3d::UrdfModel> end_effector_;
    QPointer<scene3d::Object3D> end_effector_link_;
    std::unique_ptr<scene3d::UrdfModel> attachment_;
    std::unique_ptr<ArmController> arm_controller_;
    std::vector<scene3d::Object3D *> attachment_points_;
    std::map<int, std::vector<double>> received_link_parameters_;
    int color_id_ = picking::NO_PICK_ID;
    std::unique_ptr<VisArmWidget> arm_widget_;
    bool removed_ = false;

    ControlCommandCallback control_command_callback_;
    FrameCommandCallback global_ik_callback_, local_ik_callback_, work_ik_callback_;

    DeviceValues values_{"visualisation.arms.vis_arm"};
    std::vector<Registration> heartbeats_;
    std::vector<Registration> permanent_;
    // The polls that stop once answered (link transforms, mechanical versions), by (device, packet).
    std::map<std::pair<int, int>, hc::CallbackToken> one_shot_polls_;
    std::map<int, std::string> link_joints_; // device id -> joint whose child the transform places
    std::vector<std::pair<QPointer<QObject>, std::pair<std::string, hc::CallbackToken>>> persistent_binds_;
    QPointer<QObject> selection_manager_;
    hc::CallbackToken selection_token_ = 0;
};

namespace vis_arms {
// Installs the maker through which every arm built from now on gets its model in `view`.
void install_arm_models(VisWidget *view);
void uninstall_arm_models();
} // namespace vis_arms
