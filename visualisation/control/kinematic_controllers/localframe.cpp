/*
 * Turns a drag into demands along or about the axes of a fixed origin frame. Each report is
 * converted to a displacement from that origin, and a held gizmo then demands the dragged distance
 * less that displacement. The origin comes from frame_origin(), which a derived class can replace,
 * so the same steps serve another frame. Rotation has no such feedback and depends on the dragged
 * angle only.
 */
#include "visualisation/control/kinematic_controllers/localframe.h"

#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/scene3d/rotation.h"

bool LocalFrame::_controllable_product() const
{
    return dynamic_cast<ProductMorvicArmKinematicsEngine *>(&product) != nullptr;
}

void LocalFrame::set_pose(const Six &)
{
    arrows().set_position(0, 0, 0);
    arrows().set_rotation(0, 0, 0);
}

BaseKinematicController::Six LocalFrame::displacement_in_frame(const Six &position, const Six &origin)
{
    const Eigen::Matrix3d r = scene3d::matrix_from_rpy({origin[3], origin[4], origin[5]});
    const Eigen::Vector3d d(position[0] - origin[0], position[1] - origin[1], position[2] - origin[2]);
    // A rotation's transpose is its inverse. With the origin yawed 90 degrees, 0.02 m along the
    // base's y becomes 0.02 along local x.
    const Eigen::Vector3d local = r.transpose() * d;
    return {local.x(), local.y(), local.z(), 0, 0, 0};
}

void LocalFrame::follow_end_effector(const Six &f)
{
    if (!axis_base())
        return;
    axis_base()->set_position(f[0], f[1], f[2]);
    axis_base()->set_rotation_rpy(f[3], f[4], f[5]);
}

void LocalFrame::_feedback_callback(const Six &f)
{
    feedback = f;
    if (!feedback_origin)
        feedback_origin = f;
    if (!grabbed())
        follow_end_effector(f);
    // Must be updated before the demand is sent, which subtracts it.
    control_feedback = displacement_in_frame(f, frame_origin());
    if (grabbed())
        _send_control_demand();
}

void LocalFrame::_pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation)
{
    std::array<double, 3> rot = rotation;
    control_delta = {position[0], position[1], position[2], rot[0], rot[1], rot[2]};
    latch_and_clamp(rot);
    for (size_t i = 0; i < 3; ++i)
        control_delta[3 + i] = rot[i];
}

void LocalFrame::_send_control_demand()
{
    Six demand{};
    if (axis) {
        const size_t i = size_t(*axis);
        // 0.05 m dragged with 0.02 m already covered leaves 0.03, a demand of 0.3.
        if (i < 3)
            demand[i] = clamp1((control_delta[i] - control_feedback[i]) / FULL_SCALE_M);
        else // gizmo x, y, z turn to roll, pitch, yaw (slots 5, 4, 3)
            demand[8 - i] = clamp1(control_delta[i] / MAX_ROTATION_DEG);
    }
    send(demand);
}

void LocalFrame::_mouse_release_callback()
{
    if (feedback)
        feedback_origin = feedback;
    arrows().set_position(0, 0, 0);
    arrows().set_rotation(0, 0, 0);
    control_delta = {};
    send_zeros();
}
