/*
 * Turns a drag of the gizmo into motion demands in the arm's base frame. The drag stores the
 * gizmo's pose as a target, and each report that comes while it is held sends the distance still
 * to go. Turns follow the gizmo's angle alone and are not compared with the reported orientation.
 * While not held, the gizmo is put back on each measured position.
 */
#include "visualisation/control/kinematic_controllers/globalframe.h"

#include "products/base_products.h"
#include "products/product_velto.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/moveable_axis.h"

bool GlobalFrame::_controllable_product() const { return product.kinematics() != nullptr; }

void GlobalFrame::_feedback_callback(const Six &f)
{
    Six fb = f;
    // An inverted first-line arm reports y and z the other way up.
    if (dynamic_cast<ProductVeltoArm *>(&product) && product.inverted) {
        fb[1] = -fb[1];
        fb[2] = -fb[2];
    }
    feedback = fb;
    if (!grabbed()) {
        arrows().set_position(fb[0], fb[1], fb[2]);
        arrows().set_rotation(0, 0, 0);
    } else {
        _send_control_demand();
    }
}

void GlobalFrame::_pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation)
{
    std::array<double, 3> rot = rotation;
    for (size_t i = 0; i < 3; ++i)
        control_delta[i] = position[i] - (*feedback)[i];
    for (size_t i = 0; i < 3; ++i)
        control_delta[3 + i] = rot[i];
    // pose is filled after this call so that it keeps the limited angles: a 60 degree turn is held
    // as 45.
    latch_and_clamp(rot);
    pose = {position[0], position[1], position[2], rot[0], rot[1], rot[2]};
}

void GlobalFrame::_send_control_demand()
{
    if (!axis || !feedback) {
        send_zeros();
        return;
    }
    // Gizmo x, y, z turns go to slots 5, 4, 3, so 45 degrees about x gives 1 in slot 5.
    if (pose[3] != 0 || pose[4] != 0 || pose[5] != 0)
        send({0, 0, 0, clamp1(pose[5] / MAX_ROTATION_DEG), clamp1(pose[4] / MAX_ROTATION_DEG),
              clamp1(pose[3] / MAX_ROTATION_DEG)});
    if (*axis < 3) {
        Six demand{};
        const size_t i = size_t(*axis);
        demand[i] = clamp1((pose[i] - (*feedback)[i]) / FULL_SCALE_M);
        send(demand);
    }
}

void GlobalFrame::_mouse_release_callback()
{
    if (feedback)
        arrows().set_position((*feedback)[0], (*feedback)[1], (*feedback)[2]);
    arrows().set_rotation(0, 0, 0);
    pose = {};
    send_zeros();
}
