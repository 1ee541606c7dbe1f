#pragma once
// The first manipulator line (Halcyra Velto): arms whose boards are all joints, the last one the
// base joint that carries the mounting pose and the preset names. The five-function arms run
// kinematics on that base joint.
#include "products/product_lines.h"

class ProductVeltoArm : public ProductArm, public LoadableProduct {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    // `product_class` is the concrete class being built; its row of the class table gives the
    // boards and default ids.
    ProductVeltoArm(const ProductClass &product_class, Ids ids);

    const std::vector<Device *> &hv_joints() const { return joints_list(); }
    // The last joint: mounting, preset-name and base device.
    Device &hv_base() const { return *joints_list().back(); }

    // The name (also an empty one) and the named connection; a saved end effector other than
    // none or zero is fitted, on arms that take one.
    void load_settings(const LoadSettings &settings) override;

protected:
    virtual bool takes_saved_end_effector() const { return true; }

private:
    static ArmBoards boards_for(const ProductClass &product_class, const Ids &ids);
};

class ProductVeltoArmKinematicsEngine : public ProductVeltoArm, public KinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    ProductVeltoArmKinematicsEngine(const ProductClass &product_class, Ids ids);
    void remove_self() override;

private:
    product_lines::SelectionFollower selection_;
};

class ProductVelto5 : public ProductVeltoArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto5(Ids ids = std::nullopt);
};

// The inspection arm: no jaw, a probe on joint 0 and the probe variant of the 3D model.
class ProductVelto5Probe : public ProductVeltoArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto5Probe(Ids ids = std::nullopt);

    std::unique_ptr<line_managers::ProbeSetupManager> probe_setup_manager;

protected:
    bool takes_saved_end_effector() const override { return false; }
};

class ProductVelto5InlineC : public ProductVeltoArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto5InlineC(Ids ids = std::nullopt);
};

class ProductVelto2RotatingGrabber : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto2RotatingGrabber(Ids ids = std::nullopt);
};

class ProductVelto3 : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto3(Ids ids = std::nullopt);
};

class ProductVeltoSingleRotate : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVeltoSingleRotate(Ids ids = std::nullopt);
};

class ProductVeltoSingle90DegRotate : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVeltoSingle90DegRotate(Ids ids = std::nullopt);
};

class ProductVelto290DegRotate : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVelto290DegRotate(Ids ids = std::nullopt);
};

// A single jaw joint; an actuator and a grabber, but not offered among the arms.
class ProductVeltoGrabber : public ProductVeltoArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductVeltoGrabber(Ids ids = std::nullopt);
};
