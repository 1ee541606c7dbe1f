#pragma once
// The global frame control: the gizmo sits at the end effector's measured position in the arm's
// base frame, and a drag asks the end effector to move towards where the gizmo was dragged.
#include "visualisation/control/kinematic_controllers/base.h"

class GlobalFrame : public BaseKinematicController {
    Q_OBJECT
public:
    GlobalFrame(scene3d::Object3D *base_widget, ProductArm &product, VisArm *model, ObjectLibrary *library,
                scene3d::Object3D *axis_base = nullptr)
        : BaseKinematicController(Frame::Global, base_widget, product, model, library, axis_base)
    {
    }

protected:
    bool _controllable_product() const override;
    void _feedback_callback(const Six &feedback) override;
    void _pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation) override;
    void _mouse_release_callback() override;
    void _send_control_demand() override;
};
