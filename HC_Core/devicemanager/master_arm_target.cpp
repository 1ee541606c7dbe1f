/*
 * Holds an arm's single link to its master arm and tells the old link when it is replaced or the
 * arm is destroyed.
 */
#include "HC_Core/devicemanager/master_arm_target.h"

#include <utility>

MasterArmTarget::~MasterArmTarget()
{
    // The derived arm is already gone here, so the link may use the pointer only as an identity.
    if (MasterArmLink *link = std::exchange(paired_, nullptr))
        link->target_released(this);
}

void MasterArmTarget::set_paired_master_arm(MasterArmLink *link)
{
    if (paired_ == link)
        return;
    MasterArmLink *old = std::exchange(paired_, link);
    if (old)
        old->target_released(this);
    if (link)
        pairing_observers().dispatch(this);
}

hc::CallbackRegistry<MasterArmTarget *> &MasterArmTarget::pairing_observers()
{
    static hc::CallbackRegistry<MasterArmTarget *> observers;
    return observers;
}
