#pragma once
// The second manipulator line (Halcyra Morvic): joints joined by a base communication board, the
// jaw and accessory-port managers, and on the five- and seven-function arms a compute board that
// runs kinematics, obstacles, the mesh obstacle and the tool marker. The third line is built on
// these classes (product_zezuzovi.h).
#include "products/product_lines.h"

#include <array>

// Marker of the second line: its classes list it among their bases.
struct ProductLineMorvic {
    static const ProductClass &static_class();
};

class ProductMorvicArm : public ProductArmWithBaseComms, public LoadableProduct {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    ProductMorvicArm(const ProductClass &product_class, Ids ids);

    const std::vector<Device *> &hm_joints() const { return joints_list(); }
    Device &hm_base_708() const { return *base_comms_device(); }

    // The accessory port's device id.
    Observable<int> acc_port_dev_id{12};
    std::unique_ptr<line_managers::JawManager> mjm;
    std::unique_ptr<line_managers::AccessoryPortManager> apm;

    // The name (also an empty one) and the named connection; a saved end effector only when it is
    // an EndEffectors value.
    void load_settings(const LoadSettings &settings) override;

protected:
    // `base_device`: the board that is the arm's base device, when not the base board.
    ProductMorvicArm(const ProductClass &product_class, Ids ids, ArmBoards boards);
    static ArmBoards boards_for(const ProductClass &product_class, const Ids &ids);
    static std::vector<int> ids_of(const ProductClass &product_class, const Ids &ids);
};

class ProductMorvicArmKinematicsEngine : public ProductMorvicArm, public KinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    ProductMorvicArmKinematicsEngine(const ProductClass &product_class, Ids ids);
    ~ProductMorvicArmKinematicsEngine() override;

    // The compute board: kinematics base, preset device and base device.
    Device &hm_base_zo2() const { return get_kinematics_base(); }

    // Where the tool gizmo sits on the jaw: x, y, z in metres, then three angles in degrees.
    std::array<double, 6> end_effector_widget_offset{};

    std::unique_ptr<line_managers::ToolVisualisationManager> tool_visualisation_manager;
    std::unique_ptr<line_managers::MeshVisualisationManager> mesh_vis_manager;

    void on_selected_device(HSProduct *selected) override;
    // The compute board's system configuration changed: obstacles and the mesh are hidden, the
    // frame of the obstacles follows element 1 (0: global, 1 or unknown: the arm's), then the mesh
    // is read again and the obstacle display returns to its global mode.
    void on_manipulator_system_config();

    void remove_self() override;

private:
    static ArmBoards compute_boards(const ProductClass &product_class, const Ids &ids);
    void stop_following();

    product_lines::SelectionFollower selection_;
    hc::CallbackToken system_config_token_ = 0;
};

// Seven-function arms; input controllers and control panels test for it.
class ProductMorvicArmKinematicsEngine6DOF : public ProductMorvicArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    using ProductMorvicArmKinematicsEngine::ProductMorvicArmKinematicsEngine;
};

class ProductMorvic7 : public ProductMorvicArmKinematicsEngine6DOF {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductMorvic7(Ids ids = std::nullopt);
};

class ProductMorvic5 : public ProductMorvicArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductMorvic5(Ids ids = std::nullopt);
};

class ProductMorvic3 : public ProductMorvicArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductMorvic3(Ids ids = std::nullopt);
};

class ProductMorvic2RotatingGrabber : public ProductMorvicArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductMorvic2RotatingGrabber(Ids ids = std::nullopt);
};

// Only its joint takes ids, connections and watchdogs; its base board keeps id 13 without a
// connection and stays the mounting, preset-name and base device.
class ProductMorvicSingleRotate : public ProductMorvicArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductMorvicSingleRotate(Ids ids = std::nullopt);
};
