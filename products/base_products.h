#pragma once
// The manipulator arm. An arm is a control product whose boards are Device objects: it follows
// every joint's mode and position by heartbeat, owns its 3D model and displays, keeps its boards'
// run-time watchdogs, latches direct and preset demands, and maps device ids to joint names.
//
// ProductArmWithBaseComms is an arm whose joints are joined by a separate base communication
// board. KinematicsEngine is the part of an arm whose base board computes kinematics: it takes
// Cartesian demands, keeps obstacles and reports collisions; an arm class with kinematics derives
// from its line's arm class and from KinematicsEngine.
//
// The boards are built by the concrete arm before the arm itself and handed over as ArmBoards, so
// the arm's own construction already knows its joints.
#include "HC_Core/devicemanager/master_arm_target.h"
#include "products/arm_display.h"
#include "products/device.h"
#include "products/hs_control_product.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace arm_constants {
using control_constants::DIRECT_CONTROL_PACKETS;
using control_constants::id;
using control_constants::mode;

inline constexpr double CONTROL_LOOP_FREQUENCY = control_constants::CONTROL_LOOP_FREQUENCY;
// The arm's copies add the work-frame mode and packet.
inline const std::set<int> KM_CONTROL_MODES{mode(Mode::KM_END_VEL),        mode(Mode::KM_END_POS),
                                            mode(Mode::KM_END_VEL_LOCAL),  mode(Mode::KM_END_VEL_CAMERA),
                                            mode(Mode::KM_END_POS_LOCAL),  mode(Mode::KM_END_VEL_WORK)};
inline const std::set<int> KM_VELOCITY_MODES{mode(Mode::KM_END_VEL), mode(Mode::KM_END_VEL_CAMERA),
                                             mode(Mode::KM_END_VEL_LOCAL), mode(Mode::KM_END_VEL_WORK)};
inline const std::set<int> CONTROL_MODES{mode(Mode::DIRECT_CONTROL),   mode(Mode::KM_END_VEL),
                                         mode(Mode::KM_END_POS),       mode(Mode::KM_END_VEL_LOCAL),
                                         mode(Mode::KM_END_VEL_CAMERA), mode(Mode::KM_END_POS_LOCAL),
                                         mode(Mode::KM_END_VEL_WORK),  mode(Mode::POSITION_PRESET)};
inline const std::set<int> KM_CONTROL_PACKETS{id(PacketID::KM_END_VEL),        id(PacketID::KM_END_POS),
                                              id(PacketID::KM_END_VEL_LOCAL),  id(PacketID::KM_END_POS_LOCAL),
                                              id(PacketID::KM_END_VEL_CAMERA), id(PacketID::KM_END_VEL_WORK)};
inline const std::set<int> KM_VELOCITY_PACKETS{id(PacketID::KM_END_VEL), id(PacketID::KM_END_VEL_LOCAL),
                                               id(PacketID::KM_END_VEL_CAMERA), id(PacketID::KM_END_VEL_WORK)};
// Preset slots 0 to 3.
inline constexpr int PRESET_COUNT = 4;
// Verified capture: how close a joint must be to the stored preset, and the pause before reading.
inline constexpr double CAPTURE_TOLERANCE = 0.05;
inline constexpr std::chrono::duration<double> CAPTURE_SETTLE{0.1};
} // namespace arm_constants

// The boards of an arm, built by the concrete arm before the arm.
struct ArmBoards {
    std::vector<std::unique_ptr<Device>> owned;
    // Joint order; joint 0 is the end-effector or jaw joint.
    std::vector<Device *> joints;
    // Id-assignment order: these boards take ids, connections and watchdogs.
    std::vector<Device *> devices;
    Device *mounting_position_device = nullptr;
    Device *endeffector_offset_device = nullptr;
    Device *pos_preset_name_device = nullptr;
    std::vector<Device *> pos_preset_devices;
    // get_base_device_id; null: the last active id.
    Device *base_device = nullptr;
    // An arm whose joints hang off a base communication board.
    Device *base_comms_device = nullptr;
    std::optional<EndEffectors> end_effector;
    // The inspection arm's variant of the 3D model.
    bool probe_model = false;

    // Builds a board and keeps it (the arm owns every board it is given).
    template <typename D, typename... Args>
    D &add(Args &&...args)
    {
        auto board = std::make_unique<D>(std::forward<Args>(args)...);
        D &ref = *board;
        owned.push_back(std::move(board));
        return ref;
    }
};

class KinematicsEngine;
class ArmSimulation;
struct SimArmConfig;

class ProductArm : public HSControlProduct, public MasterArmTarget {
    Q_OBJECT
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    static inline const QString DEFAULT_NAME = QStringLiteral("Manipulator 0");

    // Reads the class's entry of the arm configurations (arm_configuration_file); without a
    // complete entry it throws std::invalid_argument "Arm config not found" and the arm is not
    // created.
    ProductArm(const ProductClass &product_class, Ids device_ids, ArmBoards boards);
    ~ProductArm() override;

    nlohmann::json arm_configuration;
    std::unique_ptr<arm_display::ArmModel> visualisation;
    std::unique_ptr<arm_display::JointLimitDisplay> joint_limit_visualisation;
    std::unique_ptr<arm_display::MountingPositionEditor> mounting_position_manager;
    bool global_frame_objects = false;

    std::optional<EndEffectors> end_effector() const { return end_effector_; }
    void set_end_effector(std::optional<EndEffectors> end_effector);

    // --- Boards ---
    const std::vector<Device *> &joints_list() const { return boards_.joints; }
    const std::vector<Device *> &device_list() const { return boards_.devices; }
    Device *mounting_position_device() const { return boards_.mounting_position_device; }
    Device *endeffector_offset_device() const { return boards_.endeffector_offset_device; }
    Device *pos_preset_name_device() const { return boards_.pos_preset_name_device; }
    const std::vector<Device *> &pos_preset_devices() const { return boards_.pos_preset_devices; }
    KinematicsEngine *kinematics() const { return kinematics_; }

    std::vector<int> joint_device_ids() const;
    std::map<int, Device *> joint_dict() const;
    std::map<int, Device *> device_dict() const;
    std::vector<int> device_ids_list() const;
    std::vector<int> control_device_ids() const override { return joint_device_ids(); }
    // 'a', 'b', 'c', ... in joint order to joint ids.
    std::map<QString, int> deviceid_names() const;
    std::vector<std::optional<int>> device_types() const;
    // Joint id to the joint's name in the 3D model and back. Throws std::invalid_argument "Length
    // of joint_configs and joint_device_ids dont match" when the configuration's joint count differs.
    std::map<int, QString> DEVICE_ID_TO_JOINT() const;
    std::map<QString, int> JOINT_TO_DEVICE_ID() const;
    std::optional<int> get_base_device_id() const override;

    // --- Link ---
    // The product's callbacks, then every board, then the paired master arm follow.
    void set_connection(CommConnection *connection) override;
    // Checks the list first (enough ids for the boards, each a device id 0..254, none twice): a refused list
    // throws std::invalid_argument and changes nothing. Then the boards take the first ids in
    // device_list order, forget their cached values, and every callback of the product moves
    // from a board's old id to its new one.
    void set_device_ids(const std::vector<int> &ids) override;
    void mode_receive(int device_id, int packet_id, const PacketValue &data);
    void position_receive(int device_id, int packet_id, const PacketValue &data);
    // Asks every board for its type in turn (as a task) and returns what is known now.
    std::vector<std::optional<int>> check_device_types() override;
    void start_runtime_loops();
    void stop_runtime_loops();
    // Forgets every board's received CURRENT_LIMIT and CURRENT_LIMIT_FACTORY (a link that went
    // quiet: they are read again once it is back).
    void clear_current_limits() override;

    // --- Presets (slots 0 to 3; others are ignored) ---
    void goto_pos_preset(int index) override;
    void capture_pos_preset(int index) override;
    // Captures and checks the stored values; false after a failed check (a plain capture is
    // still sent then).
    virtual QCoro::Task<bool> async_capture_pos_preset(int index, int attempts = 3);

    // --- Control (kinematics arms add Cartesian modes) ---
    void set_control_mode(int mode) override;
    using HSControlProduct::set_control_value;
    void set_control_value(int device_id, int packet_id, std::vector<double> value,
                           std::optional<int> input_uid = std::nullopt) override;
    void set_kinematics_control_value(int device_id, int packet_id,
                                      std::optional<std::vector<std::optional<double>>> values) override;
    void set_controls_off() override;
    void control_pass() override;

    void remove_self() override;

    // --- As the arm a master arm drives: paired_master_arm is its one master arm, of either kind ---
    LinkedProduct &linked_product() override { return *this; }
    QString product_name() const override { return name.get().value_or(QString()); }
    std::string product_class_name() const override { return product_class().name().toStdString(); }
    // The ProductType groups the arm's class is listed in.
    unsigned product_groups() const override;

    // --- Simulator mode (products/arm_simulation) ---
    // The class's simulated boards (none for a class that names no simulation).
    const SimArmConfig &simulation_config() const;
    bool simulator_enabled() const;
    // The real connection while simulated, else null.
    CommConnection *old_connection() const;
    // [joint list, base comms id or null, compute id or null].
    QVariantList get_simulator_params() const;
    QCoro::Task<bool> enable_simulator_mode();
    QCoro::Task<> disable_simulator_mode();
    ArmSimulation &simulation() const { return *simulation_; }

protected:
    void stop_on_disable() override;

private:
    friend class KinematicsEngine;

    // VELOCITY 0 to every joint with a latched velocity and, in a Cartesian velocity mode, six
    // zeros on the base's latched Cartesian velocity demand.
    void stop_moving();
    void send_latched(const std::set<int> &devices);
    std::set<int> km_direct_ids() const;
    void attach_joint_heartbeats();

    ArmBoards boards_;
    KinematicsEngine *kinematics_ = nullptr;
    std::unique_ptr<ArmSimulation> simulation_;
    std::optional<EndEffectors> end_effector_;
};

// An arm whose joints are joined by a base communication board: the boards are the joints and
// then the base board, which is also the mounting, preset-name and base device; the end-effector
// offset lives on joint 0 and the presets on the joints; only the joints are active devices.
class ProductArmWithBaseComms : public ProductArm {
    Q_OBJECT
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    // `boards` gives owned, joints, base_comms_device and the end effector; the rest follows. A
    // board appended after the base (a compute board) stays in device_list. A `devices` list given
    // without the base board keeps it out of device_list (it then takes no ids or connection); a
    // `pos_preset_devices` list given is kept (else the joints hold the presets).
    ProductArmWithBaseComms(const ProductClass &product_class, Ids device_ids, ArmBoards boards);

    Device *base_comms_device() const { return base_comms_; }
    std::vector<int> get_active_device_ids() const override { return joint_device_ids(); }

private:
    static ArmBoards arrange(ArmBoards boards);
    Device *base_comms_ = nullptr;
};

// The kinematics part of an arm: Cartesian demands go to the kinematics base board, and some
// joints (a jaw) may still be driven directly alongside them.
class KinematicsEngine {
public:
    static const ProductClass &static_class();

    // `arm` is the arm being built (its ProductArm part is complete).
    KinematicsEngine(ProductArm &arm, Device &kinematics_base, Device &pos_preset_device);
    virtual ~KinematicsEngine();
    KinematicsEngine(const KinematicsEngine &) = delete;
    KinematicsEngine &operator=(const KinematicsEngine &) = delete;

    ProductArm &arm() const { return arm_; }
    Device &get_kinematics_base() const { return base_; }
    int get_kinematics_base_device_id() const { return base_.device_id(); }
    Device &pos_preset_device() const { return preset_; }

    // Joints that may still be driven directly while a Cartesian mode is active.
    std::vector<Device *> allowed_km_direct_control_joints;

    std::unique_ptr<arm_display::ObstacleDisplay> obstacle_visualisation_manager;
    std::unique_ptr<arm_display::ObstacleEditor> obstacle_editor;
    std::unique_ptr<arm_display::CollisionDetector> collision_detector;

    // Bound to the selected-device change: the selected kinematics arm shows its obstacles and
    // checks collisions (as the switches say); the others hide them.
    virtual void on_selected_device(HSProduct *selected);

private:
    ProductArm &arm_;
    Device &base_;
    Device &preset_;
};
