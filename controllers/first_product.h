#pragma once
// The first live arm of a product class, for the default mappings of the hand controllers.
#include "products/base_products.h"

template <typename T>
ProductArm *first_of()
{
    for (HSProduct *p : T::static_class().instances())
        if (auto *arm = dynamic_cast<ProductArm *>(p); arm && !arm->removed())
            return arm;
    return nullptr;
}
