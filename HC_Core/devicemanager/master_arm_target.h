#pragma once
// An arm and its master arm, serial or USB HID. The arm holds the one link to its master arm
// (MasterArmTarget::paired_master_arm): pairing, the emergency stop, removal and saving all go
// through it, whatever the kind. The arm classes of the first and second line implement
// MasterArmTarget beside LinkedProduct; both kinds of master arm implement MasterArmLink.
//
// An arm has at most one master arm: pairing it with another tells the previous one, and an arm
// that goes away tells its master arm.
#include "HC_Core/async_tools.h"
#include "HC_Core/hold_switch.h"

#include <QString>

#include <string>

class LinkedProduct;
class MasterArmTarget;

// A master arm, as its arm and the emergency stop see it.
class MasterArmLink {
public:
    virtual ~MasterArmLink() = default;
    // The arm is no longer driven by this master arm: another one took it over, it was unpaired,
    // or it is being removed or destroyed. Called on the GUI thread; the arm must not be called
    // back from here.
    virtual void target_released(MasterArmTarget *target) = 0;
    // The arm's connection changed: a master arm forwarded by the connection server re-points
    // its slave link.
    virtual void refresh_slave_connection() {}
    // Stops the master arm: it drives nothing while any stop hold remains.
    [[nodiscard]] virtual HoldSwitch::Hold hold_stop(std::string holder) = 0;
    // True while a stop hold remains.
    virtual bool stopped() const = 0;
    // After an emergency stop the master arm stays stopped until its operator resumes it on the
    // master arm itself, however the stop was released.
    virtual void wait_for_operator() = 0;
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

    // The arm's one master arm, of either kind, or null.
    MasterArmLink *paired_master_arm() const { return paired_; }
    // Pairs the arm with `link` (or none); a different previous master arm is told it lost the
    // arm. Master arms pair through here (MasterArm::set_product, HIDMasterArm::set_target_product).
    void set_paired_master_arm(MasterArmLink *link);
    // Told of every new pairing (the arm, its new master arm), so that a tool holding the master
    // arms of some arms stopped holds one paired while it runs at once.
    static hc::CallbackRegistry<MasterArmTarget *> &pairing_observers();

private:
    MasterArmLink *paired_ = nullptr;
};
