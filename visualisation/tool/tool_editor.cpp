/*
 * Keeps the tool gizmo, the last pose it showed and the write to the end-effector board in step.
 * The gizmo hangs under a base node, which in turn hangs on a link of the arm. Touching it stores
 * the starting pose; a release clears that and starts the write, while a cancel or hiding the
 * gizmo returns to the stored pose.
 */
#include "visualisation/tool/tool_editor.h"

#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/tool/tool_visualisation.h"

ToolEditor::ToolEditor(ProductArm &product, ObjectLibrary *library, std::array<double, 6> base_pose)
    : product(product), axis_base_(std::make_unique<scene3d::Object3D>())
{
    place_tool_base(*axis_base_, base_pose);
    gizmo_ = std::make_unique<scene3d::MoveableAxis>(library, nullptr, true, true);
    gizmo_->set_pose_callback([this](const scene3d::Angles &p, const scene3d::Angles &r) {
        // Follows the gizmo while it moves; the board is written on release.
        pos_rot = {p[0], p[1], p[2], r[0], r[1], r[2]};
    });
    gizmo_->set_touch_callback([this] {
        const scene3d::Angles p = gizmo_->pos();
        const scene3d::Angles r = gizmo_->rot();
        drag_start_ = std::array<double, 6>{p[0], p[1], p[2], r[0], r[1], r[2]};
    });
    gizmo_->set_release_callback([this] {
        // A drag given up before its button was let go writes nothing.
        if (!drag_start_)
            return;
        // Cleared before the write starts, so a cancel arriving later finds no drag and leaves the
        // released pose alone.
        drag_start_.reset();
        release_callback();
    });
    gizmo_->set_cancel_callback([this] { abandon_drag(); });
}

ToolEditor::~ToolEditor()
{
    *alive_ = false;
    // Both nodes leave the scene before their owning pointers delete them.
    gizmo_->setParentItem(nullptr);
    axis_base_->setParentItem(nullptr);
}

void ToolEditor::set_base_pose(const std::array<double, 6> &base_pose) { place_tool_base(*axis_base_, base_pose); }

void ToolEditor::set_visualisation_state(bool on, scene3d::Object3D *link)
{
    if (!on) {
        abandon_drag();
        gizmo_->setParentItem(nullptr);
        return;
    }
    // A null link leaves the base where it hangs, and the same link again is not added twice.
    if (link && axis_base_->parentItem() != link)
        link->add(axis_base_.get());
    axis_base_->add(gizmo_.get());
    picking::refresh_pickable(gizmo_.get());
}

bool ToolEditor::shown() const { return gizmo_->parentItem() != nullptr; }

void ToolEditor::refresh(double x, double y, double z, double roll, double pitch, double yaw)
{
    gizmo_->set_position(x, y, z);
    gizmo_->set_rotation_rpy(roll, pitch, yaw);
    // Roll, pitch and yaw go in, but pos_rot holds the gizmo's own angles, so they are read back
    // after the turn.
    const scene3d::Angles r = gizmo_->rot();
    pos_rot = {x, y, z, r[0], r[1], r[2]};
    // The arm's offset changed under a drag: a cancel goes back to it.
    if (drag_start_)
        drag_start_ = pos_rot;
}

void ToolEditor::show_pose(const std::array<double, 6> &pose)
{
    // Takes the gizmo's own angles, as pos_rot holds them, unlike refresh().
    gizmo_->set_position(pose[0], pose[1], pose[2]);
    gizmo_->set_rotation({pose[3], pose[4], pose[5]});
    pos_rot = pose;
}

void ToolEditor::abandon_drag()
{
    gizmo_->drop_drag();
    if (!drag_start_)
        return;
    const auto start = *drag_start_;
    drag_start_.reset();
    show_pose(start);
}

std::array<double, 6> ToolEditor::offset_from_gizmo(const std::array<double, 6> &p)
{
    // A gizmo at x = 0.05 m gives 50 mm; the angles are converted because the board takes roll,
    // pitch and yaw.
    const scene3d::Angles rpy = scene3d::rpy_from_rot({p[3], p[4], p[5]});
    return {p[0] * 1000, p[1] * 1000, p[2] * 1000, rpy[0], rpy[1], rpy[2]};
}

void ToolEditor::release_callback()
{
    const scene3d::Angles p = gizmo_->pos();
    const scene3d::Angles r = gizmo_->rot();
    pos_rot = {p[0], p[1], p[2], r[0], r[1], r[2]};
    hc_asyncio::create_task(write_offset(offset_from_gizmo(pos_rot)), "ToolEditor::write_offset");
}

QCoro::Task<bool> ToolEditor::write_offset(std::array<double, 6> offset)
{
    Device *device = product.endeffector_offset_device();
    EndEffector *ee = device ? device->capability<EndEffector>() : nullptr;
    if (!ee)
        co_return false;
    // Local copies outlive the editor: after the wait `this` may be gone, so the flag is read
    // through this copy, and the QPointer turns null if the device was deleted.
    const std::shared_ptr<bool> alive = alive_;
    const QPointer<Device> board(device);
    const bool written = co_await ee->set_endeffector_offset_rpy(FloatValues(offset.begin(), offset.end()));
    if (!*alive || !board)
        co_return false;
    if (!written) {
        hc_logging::getLogger("visualisation.tool")->info("Unable to set the end-effector offset");
        co_return false;
    }
    // Reached after a successful write, so a refused offset is not saved.
    board->save();
    co_return true;
}
