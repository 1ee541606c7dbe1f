#pragma once
// The edit gizmo of the tool marker: a move-and-rotate gizmo at the tool pose on the jaw link.
// Releasing it writes the new end-effector offset to the arm's end-effector board and saves it; a
// drag that ends otherwise (Escape, the grab taken away, let go outside the view, the gizmo hidden
// under it) puts the gizmo back where the arm's offset has it and writes nothing.
#include "HC_Core/async_tools.h"
#include "visualisation/scene3d/object3d.h"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class ObjectLibrary;
class ProductArm;
namespace scene3d {
class MoveableAxis;
}

class ToolEditor : public scene3d::Object3D {
    Q_OBJECT
public:
    // `library` null: the gizmo's handles get no pick ids (tests drive the callbacks).
    ToolEditor(ProductArm &product, ObjectLibrary *library, std::array<double, 6> base_pose = {});
    ~ToolEditor() override;

    ProductArm &product;
    // The gizmo's last pose: x, y, z in metres, then its three angles (the layer's, degrees).
    std::array<double, 6> pos_rot{};

    void set_visualisation_state(bool on, scene3d::Object3D *link = nullptr);
    bool shown() const;
    void set_base_pose(const std::array<double, 6> &base_pose);
    // Places the gizmo at the tool pose: x, y, z metres, roll, pitch, yaw degrees.
    void refresh(double x, double y, double z, double roll, double pitch, double yaw);

    // The offset written for a gizmo pose: x, y, z in millimetres, then roll, pitch, yaw in
    // degrees of the same rotation (extrinsic x-y-z).
    static std::array<double, 6> offset_from_gizmo(const std::array<double, 6> &pos_rot);

    scene3d::MoveableAxis *gizmo() const { return gizmo_.get(); }
    scene3d::Object3D *axis_base() const { return axis_base_.get(); }
    // The write a release started (tests wait for it).
    QCoro::Task<bool> write_offset(std::array<double, 6> offset);
    // Writes the offset the gizmo shows.
    void release_callback();
    // Whether a drag of the gizmo goes on.
    bool dragging() const { return drag_start_.has_value(); }

private:
    void show_pose(const std::array<double, 6> &pose);
    // The drag given up: the gizmo back where it began, nothing written.
    void abandon_drag();

    std::unique_ptr<scene3d::Object3D> axis_base_;
    // The gizmo's pose (as pos_rot) when the drag going on began, or the arm's since then.
    std::optional<std::array<double, 6>> drag_start_;
    std::unique_ptr<scene3d::MoveableAxis> gizmo_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
