/*
 * Points the default mappings at arms, trying the narrower arm types before falling back to
 * whichever arm comes first.
 */
#include "controllers/first_product.h"

#include "controllers/controller_base.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"

void give_default_targets(const std::vector<ControllerMapping *> &defaults)
{
    ProductArm *first = first_of<ProductVeltoArm>();
    if (!first)
        first = first_of<ProductArm>();
    ProductArm *second = first_of<ProductMorvic7>();
    if (!second)
        second = first_of<ProductMorvicArmKinematicsEngine>();
    if (!second)
        second = first_of<ProductVeltoArmKinematicsEngine>();
    if (!second)
        second = first_of<ProductArm>();
    // Either pointer is still null here when no arm exists that isn't removed, and set_product is
    // then given null.
    for (size_t k = 0; k < defaults.size(); ++k)
        for (InputMapping *m : defaults[k]->input_mappings())
            if (!m->demand_type_str().isEmpty())
                m->set_product(k == 0 ? first : second);
}
