#include "HC_Core/devicemanager/master_arm_target.h"

#include <utility>

MasterArmTarget::~MasterArmTarget()
{
    if (MasterArmLink *link = std::exchange(master_arm_, nullptr))
        link->target_released(this);
}

void MasterArmTarget::set_master_arm(MasterArmLink *link)
{
    if (master_arm_ == link)
        return;
    MasterArmLink *old = std::exchange(master_arm_, link);
    if (old)
        old->target_released(this);
}
