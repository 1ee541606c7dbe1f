#pragma once
// The work frame control: a frame the operator places (the work-frame panel); a drag along one of
// its axes asks the end effector to move along or turn about that axis of the work frame.
#include "visualisation/control/kinematic_controllers/localframe.h"

class WorkFrame : public LocalFrame {
    Q_OBJECT
public:
    WorkFrame(scene3d::Object3D *base_widget, ProductArm &product, VisArm *model, ObjectLibrary *library,
              scene3d::Object3D *axis_base = nullptr)
        : LocalFrame(Frame::Work, base_widget, product, model, library, axis_base)
    {
    }

    // x, y, z metres, roll, pitch, yaw degrees.
    Six work_origin{};

    // Stores the frame, then puts the gizmo back on its origin.
    void set_pose(const Six &values) override;

protected:
    bool _controllable_product() const override;
    const Six &frame_origin() const override { return work_origin; }
    // The work frame stays where the panel put it.
    void follow_end_effector(const Six &) override {}
};
