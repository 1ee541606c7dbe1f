#include "HC_Core/devicemanager/master_arm_target.h"

#include <utility>

MasterArmTarget::~MasterArmTarget()
{
    if (MasterArmPairing *link = std::exchange(paired_, nullptr))
        link->target_released(this);
}

void MasterArmTarget::set_paired_master_arm(MasterArmPairing *link)
{
    if (paired_ == link)
        return;
    MasterArmPairing *old = std::exchange(paired_, link);
    if (old)
        old->target_released(this);
}
