/*
 * Collects the holds that keep one product still and gives them back together; which holds are
 * taken depends on the runtime type of the product.
 */
#include "products/product_hold.h"

#include "HC_Core/devicemanager/master_arm_target.h"
#include "products/hs_control_product.h"
#include "products/master_arm/master_arm.h"

void ProductHold::release()
{
    for (HoldSwitch::Hold &hold : holds_)
        hold.release();
    // Emptying the list makes a second release() find nothing to do.
    holds_.clear();
}

bool ProductHold::holding() const
{
    for (const HoldSwitch::Hold &hold : holds_)
        if (hold.holding())
            return true;
    return false;
}

ProductHold hold_product_still(HSProduct *product, const std::string &holder)
{
    ProductHold held;
    if (!product)
        return held;
    if (auto *control = qobject_cast<HSControlProduct *>(product))
        held.holds_.push_back(control->hold_controls(holder));
    // A master arm is held by its own stop; the search for a paired one is for other products.
    if (auto *master = qobject_cast<MasterArm *>(product))
        held.holds_.push_back(master->hold_stop(holder));
    else if (auto *target = dynamic_cast<MasterArmTarget *>(product))
        if (MasterArmLink *paired = target->paired_master_arm())
            held.holds_.push_back(paired->hold_stop(holder));
    return held;
}
