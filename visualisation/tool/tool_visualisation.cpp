/*
 * Draws a tool as a chain of nested scene nodes: base, offset, tool base, shaft and tip. The base
 * carries the mounting pose and the offset node the pose given to refresh(), so either can change
 * without touching the other. The meshes are made at the first showing; hiding only unhooks the
 * base, and a later showing reuses them.
 */
#include "visualisation/tool/tool_visualisation.h"

#include "hc_logging.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/scene3d/stl_loader.h"

namespace {

scene3d::Material tool_material() { return scene3d::Material::coloured(QColor(Qt::black), 0.3); }

} // namespace

void place_tool_base(scene3d::Object3D &base, const std::array<double, 6> &base_pose)
{
    base.set_position(base_pose[0], base_pose[1], base_pose[2]);
    // The array holds yaw, pitch, roll but the call takes roll first, hence the falling indices:
    // {0, 0, 0, 90, 0, 0} gives (0, 0, 90).
    base.set_rotation_rpy(base_pose[5], base_pose[4], base_pose[3]);
}

Tool::Tool(std::array<double, 6> base_pose, QObject *parent)
    : QObject(parent), axis_base_(std::make_unique<scene3d::Object3D>())
{
    place_tool_base(*axis_base_, base_pose);
    offset_base_ = new scene3d::Object3D(axis_base_.get());
    axis_base_->add(offset_base_);
    triad_ = std::make_unique<scene3d::AxisTriad>(TRIAD_LENGTH);
}

Tool::~Tool()
{
    // The triad and the base may hang in the scene: taken out before they go.
    remove_triad();
    if (axis_base_)
        axis_base_->setParentItem(nullptr);
}

void Tool::set_base_pose(const std::array<double, 6> &base_pose) { place_tool_base(*axis_base_, base_pose); }

void Tool::build()
{
    // The sizes are read only past this point, so diameter and length must be set before the first
    // showing.
    if (tool_base_)
        return;
    tool_base_ = new scene3d::Object3D(offset_base_);
    offset_base_->add(tool_base_);
    tool_base_->set_rotation(0, 90, 0);
    shaft_ = new scene3d::Mesh(scene3d::cylinder_mesh(SHAFT_RADIUS, SHAFT_HEIGHT), tool_material(), tool_base_);
    tool_base_->add(shaft_);
    const double width = diameter - 5;
    shaft_->set_scale(width, width, length);
    shaft_->set_position(0, 0, -(length + 25) / 2000);
    auto loaded = scene3d::StlLoader::load(arm_assets_folder::models() + QStringLiteral("/probe_end.stl"), tool_material());
    if (loaded.mesh) {
        tip_ = loaded.mesh.release();
        tip_->setParent(shaft_);
    } else {
        // The shaft still shows where the tool is.
        hc_logging::getLogger("visualisation.tool")->error("{}", loaded.error.toStdString());
        tip_ = new scene3d::Object3D(shaft_);
    }
    shaft_->add(tip_);
    tip_->set_position(0, 0, 0.0005);
    // Cancels the shaft's uneven scale, which the tip inherits: with the defaults, 20 * 25 / (30 *
    // 20) and 50 * 25 / (30 * 50) both come to 25 / 30, so the tip keeps its proportions.
    tip_->set_scale(diameter / (30 * width), diameter / (30 * width), diameter / (30 * length));
}

void Tool::set_visualisation_state(bool on, scene3d::Object3D *link)
{
    if (!on) {
        axis_base_->setParentItem(nullptr);
        return;
    }
    // Without a link the base keeps its present parent, yet the meshes are still built.
    if (link)
        link->add(axis_base_.get());
    build();
}

bool Tool::shown() const { return axis_base_->parentItem() != nullptr; }

void Tool::add_triad() { offset_base_->add(triad_.get()); }

void Tool::remove_triad()
{
    if (triad_ && triad_->parentItem())
        triad_->setParentItem(nullptr);
}

bool Tool::has_triad() const { return triad_ && triad_->parentItem() == offset_base_; }

void Tool::refresh(double x, double y, double z, double roll, double pitch, double yaw)
{
    offset_base_->set_position(x, y, z);
    offset_base_->set_rotation_rpy(roll, pitch, yaw);
}
