/*
 * Lets the operator choose a target pose for the arm's end effector, by dragging a gizmo or typing
 * values, and latches it on the arm as a KM_END_POS demand. Polled poses arrive in on_base_pose,
 * which updates current_ and, on the first reply, starts the target there. target_ holds
 * millimetres and degrees while the gizmo works in metres, so gizmo_pose and update_moveable_axis
 * convert between them. send_km_end_pos keeps the latched demand in latched_, and unload() uses it
 * to withdraw that demand alone.
 */
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"
#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/widgets/vis_widget.h"

#include <numbers>

#include <QtQuick3D/private/qquick3dmodel_p.h>

namespace {

constexpr int KM_END_POS = int(PacketID::KM_END_POS);
constexpr double RAD = std::numbers::pi / 180.0;

// A null arm gives false, because dynamic_cast of a null pointer is null, so product() can be
// passed in unchecked.
bool turns(const ProductArm *arm) { return dynamic_cast<const ProductMorvicArmKinematicsEngine6DOF *>(arm) != nullptr; }

} // namespace

KinematicControlPanel::KinematicControlPanel(QObject *parent) : ArmSidePanel(LAYOUT, parent) {}

KinematicControlPanel::~KinematicControlPanel()
{
    // Unloading has to happen here: once the base destructor runs, this class's unload() can no
    // longer be reached and its gizmo and triad are gone.
    take_off();
    drop_product();
}

bool KinematicControlPanel::accepts(ProductArm &arm) const { return arm.kinematics() != nullptr; }

bool KinematicControlPanel::rotation_enabled() const { return turns(product()); }

void KinematicControlPanel::load()
{
    ProductArm &arm = *product();
    // Nothing latched before the panel came drives the arm meanwhile.
    arm.set_controls_off();
    current_.reset();
    latched_.reset();
    gizmo_placed_ = false;
    set_moved(false, false);

    // With no attachment object there is neither triad nor gizmo, but the pose is still polled and
    // typed targets still work.
    scene3d::Object3D *attachment = model() ? model()->get_attachment_object() : nullptr;
    if (attachment) {
        triad_ = std::make_unique<scene3d::AxisTriad>(TRIAD_LENGTH);
        fade(*triad_, TRIAD_OPACITY);
        attachment->add(triad_.get());
        // Under the arm's model it would answer as the arm, over the target's arrows it starts on.
        for (scene3d::Mesh *mesh : triad_->findChildren<scene3d::Mesh *>())
            mesh->model()->setPickable(false);
        VisWidget *v = view();
        gizmo_ = std::make_unique<scene3d::MoveableAxis>(v ? v->object_dict() : nullptr, nullptr, turns(&arm), true);
        gizmo_->set_pose_callback(
            [this](const scene3d::Angles &p, const scene3d::Angles &r) { gizmo_pose(p, r); });
        attachment->add(gizmo_.get());
        picking::refresh_pickable(gizmo_.get());
    }
    poll_base_pose(REQUEST_KM_END_POS_FREQUENCY);
}

void KinematicControlPanel::unload()
{
    ProductArm *arm = product();
    // A demand is withdrawn only if the arm still exists, is not being removed, and this panel has
    // latched something.
    if (arm && !arm->removed() && latched_ && arm->kinematics()) {
        const int base = arm->kinematics()->get_kinematics_base_device_id();
        const auto it = arm->controls.find(base);
        // Only the target this panel latched: another input's demand is not the panel's to end.
        if (it != arm->controls.end() && it->second == HSControlProduct::Demand{KM_END_POS, *latched_})
            arm->set_controls_off();
    }
    latched_.reset();
    gizmo_.reset();
    triad_.reset();
    current_.reset();
    gizmo_placed_ = false;
    set_moved(false, false);
}

void KinematicControlPanel::set_target(const frame_pose::Six &target)
{
    target_ = target;
    emit target_changed();
}

void KinematicControlPanel::set_moved(bool moved, bool attention)
{
    // Unchanged flags return early, so moved_changed is emitted only for a real change.
    if (moved == moved_ && attention == go_attention_)
        return;
    moved_ = moved;
    go_attention_ = attention;
    emit moved_changed();
}

void KinematicControlPanel::on_base_pose(const std::vector<double> &data)
{
    const auto pose = frame_pose::from_device_pose(data);
    if (!pose || !product())
        return;
    const bool rotation = turns(product());
    const frame_pose::Six &p = *pose;
    if (triad_) {
        triad_->set_position(p[0], p[1], p[2]);
        if (rotation)
            triad_->set_rotation_rpy(p[3], p[4], p[5]);
    }
    // Back to millimetres for the panel's numbers: 120 mm came in as 0.12 m. An arm that does not
    // turn gets zero angles whatever the packet holds.
    current_ = frame_pose::Six{p[0] * 1000, p[1] * 1000, p[2] * 1000, rotation ? p[3] : 0.0,
                               rotation ? p[4] : 0.0, rotation ? p[5] : 0.0};
    // Later replies update only current_ and the triad; moving the target as well would undo what
    // the operator is setting.
    if (!gizmo_placed_) {
        // The target starts where the arm is.
        gizmo_placed_ = true;
        reset_moveable_axis();
    }
}

void KinematicControlPanel::gizmo_pose(const frame_pose::Three &position, const frame_pose::Three &rotation)
{
    const frame_pose::Three rpy = frame_pose::rpy_from_gizmo(rotation);
    // The gizmo is not moved from here, since it is the source of this pose.
    set_target({position[0] * 1000, position[1] * 1000, position[2] * 1000, rpy[0], rpy[1], rpy[2]});
    set_moved(true, true);
}

void KinematicControlPanel::update_value(const QString &name, const QString &text)
{
    static const QStringList names{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"),
                                   QStringLiteral("roll"), QStringLiteral("pitch"), QStringLiteral("yaw")};
    const auto index = names.indexOf(name);
    const auto value = input_parsers::finite_number(text);
    if (index < 0 || !value) {
        // The texts go back to the target.
        emit target_changed();
        return;
    }
    frame_pose::Six t = target_;
    // Angles are wrapped, so a typed 190 becomes -170; positions are taken as typed.
    t[size_t(index)] = index < 3 ? *value : frame_pose::wrap_deg(*value);
    set_target(t);
    update_moveable_axis();
}

void KinematicControlPanel::update_moveable_axis()
{
    if (!gizmo_)
        return;
    gizmo_->set_position(target_[0] / 1000, target_[1] / 1000, target_[2] / 1000);
    if (turns(product()))
        gizmo_->set_rotation_rpy(target_[3], target_[4], target_[5]);
}

void KinematicControlPanel::reset_moveable_axis()
{
    // Without a measured pose the target stays, and the gizmo is put back on it.
    if (current_)
        set_target(*current_);
    update_moveable_axis();
    // Comes last, so the flags end up cleared even if placing the gizmo reports a pose through
    // gizmo_pose.
    set_moved(false, false);
}

void KinematicControlPanel::send_km_end_pos()
{
    ProductArm *arm = product();
    if (!arm || !arm->kinematics())
        return;
    // Until a pose has been measured the target has not been placed at the arm, so it is not sent.
    if (!current_) {
        say(NOT_MEASURED);
        return;
    }
    if (!arm->connection() || !arm->connection()->connected()) {
        say(NOT_CONNECTED);
        return;
    }
    // Packet order puts yaw before pitch and roll, in radians: a yaw of 15 degrees in target_[5]
    // becomes about 0.262 as the fourth entry.
    const std::vector<double> pose{target_[0], target_[1], target_[2],
                                   target_[5] * RAD, target_[4] * RAD, target_[3] * RAD};
    const int base = arm->kinematics()->get_kinematics_base_device_id();
    arm->set_kinematics_control_value(base, KM_END_POS, std::vector<std::optional<double>>(pose.begin(), pose.end()));
    // Read back from the arm instead of copied from pose, so that unload() compares against
    // exactly what the arm stored.
    if (const auto it = arm->controls.find(base); it != arm->controls.end() && it->second.packet_id == KM_END_POS)
        latched_ = it->second.values;
    set_moved(false, false);
}
