#pragma once
// What a master arm (serial or USB HID) needs of the arm it drives, and what the arm keeps of its
// master arm. The arm classes of the first and second line implement MasterArmTarget beside
// LinkedProduct; the master arms implement MasterArmPairing. An arm has at most one master arm:
// pairing it with another tells the previous one, and an arm that goes away tells its master arm.
#include <QString>

#include <string>

class LinkedProduct;
class MasterArmTarget;

// A master arm as its arm sees it.
class MasterArmPairing {
public:
    virtual ~MasterArmPairing() = default;
    // The arm is no longer driven by this master arm: another one took it over, or it is being
    // destroyed. Called on the GUI thread; the arm must not be called back from here.
    virtual void target_released(MasterArmTarget *target) = 0;
};

class MasterArmTarget {
public:
    // The product-type groups a master arm treats apart (a product may be in several).
    enum Group : unsigned {
        HS1_ACTUATOR = 1u << 0,
        HS2_ACTUATOR = 1u << 1,
        HS1_GRABBER = 1u << 2,
        HS2_GRABBER = 1u << 3,
        HS1_PROBE = 1u << 4,
        HS2_PROBE = 1u << 5,
    };

    MasterArmTarget() = default;
    MasterArmTarget(const MasterArmTarget &) = delete;
    MasterArmTarget &operator=(const MasterArmTarget &) = delete;
    // Tells the master arm, which forgets this arm.
    virtual ~MasterArmTarget();

    // The product as the device link knows it: its connection, its controls.
    virtual LinkedProduct &linked_product() = 0;
    // The user's name of the product.
    virtual QString product_name() const = 0;
    // The product's class name ("ProductVelto5", ...), which keys the default mapping table.
    virtual std::string product_class_name() const = 0;
    // The groups (Group bits) the product's class belongs to.
    virtual unsigned product_groups() const = 0;
    bool in_group(Group group) const { return (product_groups() & group) != 0; }
    // An arm of the first or second line.
    bool is_actuator() const { return in_group(HS1_ACTUATOR) || in_group(HS2_ACTUATOR); }

    // Drives the arm to position preset `index` (0 stow, 1 deploy) until its controls change.
    virtual void goto_pos_preset(int index) = 0;
    // Stores the arm's present position as preset `index`.
    virtual void capture_pos_preset(int index) = 0;

    MasterArmPairing *paired_master_arm() const { return paired_; }
    // Pairs the arm with `link` (or none); a different previous master arm is told it lost the arm.
    void set_paired_master_arm(MasterArmPairing *link);

private:
    MasterArmPairing *paired_ = nullptr;
};
