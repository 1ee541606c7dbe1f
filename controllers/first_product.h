#pragma once
// The arms the hand controllers' default mappings drive.
#include "products/base_products.h"

#include <vector>

class ControllerMapping;

template <typename T>
ProductArm *first_of()
{
    for (HSProduct *p : T::static_class().instances())
        if (auto *arm = dynamic_cast<ProductArm *>(p); arm && !arm->removed())
            return arm;
    return nullptr;
}

// Entry 0 to the first-line arm (the first first-line arm, else the first arm), every other
// entry to the second-line arm (the first seven-function arm, else the first second-line or
// first-line kinematics arm, else the first arm): each input mapping that has a demand.
void give_default_targets(const std::vector<ControllerMapping *> &defaults);
