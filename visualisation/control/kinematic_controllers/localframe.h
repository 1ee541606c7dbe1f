#pragma once
// The local frame control: the gizmo rides on the end effector, and a drag along one of its axes
// asks the end effector to move along or turn about its own axis, measured from where the drag
// started.
#include "visualisation/control/kinematic_controllers/base.h"

#include <Eigen/Core>

class LocalFrame : public BaseKinematicController {
    Q_OBJECT
public:
    LocalFrame(scene3d::Object3D *base_widget, ProductArm &product, VisArm *model, ObjectLibrary *library,
               scene3d::Object3D *axis_base = nullptr)
        : LocalFrame(Frame::Local, base_widget, product, model, library, axis_base)
    {
    }

    // Puts the gizmo back on the frame's origin.
    virtual void set_pose(const Six &values);

    // R⁻¹ (position − origin position), R the rotation of the origin's roll, pitch, yaw (degrees,
    // extrinsic x-y-z), followed by three zeros.
    static Six displacement_in_frame(const Six &position, const Six &origin);

protected:
    LocalFrame(Frame frame, scene3d::Object3D *base_widget, ProductArm &product, VisArm *model, ObjectLibrary *library,
               scene3d::Object3D *axis_base)
        : BaseKinematicController(frame, base_widget, product, model, library, axis_base)
    {
    }
    bool _controllable_product() const override;
    void _feedback_callback(const Six &feedback) override;
    void _pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation) override;
    void _mouse_release_callback() override;
    void _send_control_demand() override;
    // The origin the displacement is measured from.
    virtual const Six &frame_origin() const { return *feedback_origin; }
    // The local frame's gizmo follows the end effector while it is not held.
    virtual void follow_end_effector(const Six &feedback);
};
