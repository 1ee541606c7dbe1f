/*
 * Keeps the given pose as the origin LocalFrame measures from, since LocalFrame::set_pose ignores
 * its argument and only recentres the gizmo.
 */
#include "visualisation/control/kinematic_controllers/workframe.h"

#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"

bool WorkFrame::_controllable_product() const
{
    return dynamic_cast<ProductMorvicArmKinematicsEngine6DOF *>(&product) != nullptr;
}

void WorkFrame::set_pose(const Six &values)
{
    work_origin = values;
    LocalFrame::set_pose(values);
}
