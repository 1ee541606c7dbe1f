/*
 * Lets the operator place a work frame on the arm, sends it to the device and then hands over to
 * driving in that frame. The frame lives in `work_frame_`, in metres and degrees, and typed
 * values, gizmo drags and hand-controller input all write to it until `axis_set_` locks it. The
 * first pose reported after a load gives an unset frame its start. Of three gizmos, the movable
 * one edits the frame, the ghost marks a set one, and the controller's arrows drive the arm once
 * the ghost is released.
 */
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"
#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/kinematic_controllers/workframe.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/widgets/vis_widget.h"

#include <cmath>

namespace {

constexpr int WORK_FRAME_PACKET = int(PacketID::WORK_FRAME);
// move_axis: controller units to metres and degrees.
constexpr double MOVE_TRANSLATION_DIVISOR = 50000.0;
constexpr double MOVE_ROTATION_FACTOR = 10.0;

// The comparison is exact, and NaN counts as not zero, so the velocities are made finite before
// they are stored.
bool all_zero(const frame_pose::Six &v)
{
    for (double x : v)
        if (x != 0.0)
            return false;
    return true;
}

// The pose is relative to the node's parent, in metres and in roll, pitch, yaw degrees.
void put(scene3d::Object3D &node, const frame_pose::Six &pose)
{
    node.set_position(pose[0], pose[1], pose[2]);
    node.set_rotation_rpy(pose[3], pose[4], pose[5]);
}

} // namespace

WorkFrameControlPanel::WorkFrameControlPanel(QObject *parent) : ArmSidePanel(LAYOUT, parent)
{
    loop_.setInterval(LOOP_PERIOD);
    connect(&loop_, &QTimer::timeout, this, &WorkFrameControlPanel::velocity_tick);
}

// The release is done here because, once the base class destructor runs, virtual calls no longer
// reach this class's overrides.
WorkFrameControlPanel::~WorkFrameControlPanel()
{
    take_off();
    drop_product();
    work_frame_access::uninstall();
}

bool WorkFrameControlPanel::accepts(ProductArm &arm) const
{
    return dynamic_cast<ProductMorvicArmKinematicsEngine6DOF *>(&arm) != nullptr;
}

void WorkFrameControlPanel::on_shown()
{
    // The hand controllers' work-frame inputs move this panel's frame while it has an arm.
    QPointer<WorkFrameControlPanel> self(this);
    // The panel is looked up at each call. The QPointer turns null when the panel is destroyed, so
    // a callback that outlives it yields null.
    work_frame_access::install([self]() -> WorkFramePanel * { return self && self->has_product() ? self.data() : nullptr; });
    ArmSidePanel::on_shown();
}

void WorkFrameControlPanel::on_hidden()
{
    work_frame_access::uninstall();
    ArmSidePanel::on_hidden();
}

void WorkFrameControlPanel::load()
{
    ProductArm &arm = *product();
    arm.set_controls_off();
    // A frame set on another arm was never sent to this one.
    if (last_product_ != &arm)
        set_axis_set(false);
    // This is not cleared in unload, so coming back to the same arm keeps its set frame.
    last_product_ = &arm;
    axis_initialised_ = false;
    current_pose_.reset();

    poll_base_pose(HSProduct::DEFAULT_HEARTBEAT_FREQUENCY);

    // Without a model the panel still polls and keeps the frame but has no scene nodes, which is
    // why the methods below test their pointers.
    scene3d::Object3D *attachment = model() ? model()->get_attachment_object() : nullptr;
    if (!attachment)
        return;
    VisWidget *v = view();
    ObjectLibrary *library = v ? v->object_dict() : nullptr;
    // The axis base carries the set frame and the ghost sits on it at zero, whereas the movable
    // gizmo hangs directly on the attachment and carries the frame itself.
    axis_base_ = std::make_unique<scene3d::Object3D>();
    attachment->add(axis_base_.get());
    controller_ = std::make_unique<WorkFrame>(attachment, arm, model(), library, axis_base_.get());
    movable_ = std::make_unique<scene3d::MoveableAxis>(library, nullptr, true, true);
    movable_->set_pose_callback(
        [this](const scene3d::Angles &p, const scene3d::Angles &r) { movable_pose(p, r); });
    ghost_ = std::make_unique<scene3d::MoveableAxis>(library, nullptr, true, true);
    fade(*ghost_, GHOST_OPACITY);
    ghost_->set_pose_callback([this](const scene3d::Angles &, const scene3d::Angles &) { ghost_pose(); });
    ghost_->set_release_callback([this] { ghost_release(); });
    place_axis_base();
    if (axis_set_)
        ghost_view();
    else
        movable_view();
}

void WorkFrameControlPanel::unload()
{
    stop_loop();
    // The controller first: a drag under way ends with its stop.
    controller_.reset();
    // The gizmos go before the axis base, which may be the ghost's parent. `work_frame_` and
    // `axis_set_` stay for the next load.
    ghost_.reset();
    movable_.reset();
    axis_base_.reset();
    current_pose_.reset();
    axis_initialised_ = false;
}

// Changes the numbers and tells the layout, but moves no node. Callers follow with update_axis or
// place_axis_base, except for a gizmo drag, where the node is already there.
void WorkFrameControlPanel::set_frame(const Six &frame)
{
    work_frame_ = frame;
    emit frame_changed();
}

void WorkFrameControlPanel::set_axis_set(bool set)
{
    if (set == axis_set_)
        return;
    axis_set_ = set;
    emit frame_changed();
}

void WorkFrameControlPanel::place_axis_base()
{
    if (axis_base_)
        put(*axis_base_, work_frame_);
    update_axis();
}

// Edits move only the movable gizmo. The axis base stays where it was until place_axis_base is
// called.
void WorkFrameControlPanel::update_axis()
{
    if (movable_)
        put(*movable_, work_frame_);
}

void WorkFrameControlPanel::movable_view()
{
    if (!movable_)
        return;
    if (scene3d::Object3D *attachment = model() ? model()->get_attachment_object() : nullptr) {
        update_axis();
        // Adding comes before the picking refresh, so the refresh works on the gizmo in its new
        // place in the scene.
        attachment->add(movable_.get());
        picking::refresh_pickable(movable_.get());
    }
    // Clearing the parent takes a gizmo off the scene without destroying it. The ghost and the
    // controller need no test, since load creates them together with the movable gizmo.
    ghost_->setParentItem(nullptr);
    controller_->toggle_arrows(false);
}

void WorkFrameControlPanel::ghost_view()
{
    if (!ghost_)
        return;
    if (axis_set_) {
        // Zero relative to the axis base is exactly the set frame.
        ghost_->set_position(0, 0, 0);
        ghost_->set_rotation(0, 0, 0);
        axis_base_->add(ghost_.get());
        picking::refresh_pickable(ghost_.get());
    } else {
        ghost_->setParentItem(nullptr);
    }
    movable_->setParentItem(nullptr);
    controller_->toggle_arrows(false);
}

void WorkFrameControlPanel::show_axis(const QString &mode)
{
    const bool none = mode.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0;
    // An unset frame stays editable in mode "work" too, where it is placed.
    if (axis_set_ || !(none || mode == QStringLiteral("work")))
        ghost_view();
    else
        movable_view();
}

void WorkFrameControlPanel::remove_all_arrows()
{
    if (ghost_)
        ghost_->setParentItem(nullptr);
    if (movable_)
        movable_->setParentItem(nullptr);
    if (controller_)
        controller_->toggle_arrows(false);
}

void WorkFrameControlPanel::set_axis()
{
    ProductArm *arm = product();
    if (!arm || !arm->kinematics())
        return;
    CommConnection *link = arm->connection();
    // The frame is converted to the device's form before sending. If the link is down or the send
    // fails, the panel's state stays untouched and the frame remains editable.
    const std::vector<double> pose = frame_pose::to_device_pose(work_frame_);
    if (!link || !link->connected() ||
        !link->send(arm->kinematics()->get_kinematics_base_device_id(), WORK_FRAME_PACKET,
                    PacketValue::floats_of(pose))) {
        say(NOT_CONNECTED);
        return;
    }
    stop_loop();
    // The flag must be set before ghost_view, which shows the ghost only for a set frame.
    set_axis_set(true);
    place_axis_base();
    ghost_view();
}

// Unlocks the frame in the panel only. Nothing is sent to the arm, and editing continues from the
// current values.
void WorkFrameControlPanel::modify_axis()
{
    if (!axis_set_)
        return;
    set_axis_set(false);
    movable_view();
}

void WorkFrameControlPanel::reset_axis() { back_to_measured(false); }

void WorkFrameControlPanel::zero_axis() { back_to_measured(true); }

void WorkFrameControlPanel::back_to_measured(bool zero_rotation)
{
    if (!product())
        return;
    if (axis_set_) {
        set_axis_set(false);
        movable_view();
    }
    // With no pose measured yet the frame keeps its values, though a set one has already been
    // unlocked above.
    if (current_pose_) {
        Six frame = *current_pose_;
        if (zero_rotation)
            frame[3] = frame[4] = frame[5] = 0;
        set_frame(frame);
    }
    update_axis();
    // The button offers the other one next.
    reset_zero_ = zero_rotation;
    emit frame_changed();
}

void WorkFrameControlPanel::update_value(const QString &name, const QString &text)
{
    static const QStringList names{QStringLiteral("w_x"),    QStringLiteral("w_y"),     QStringLiteral("w_z"),
                                   QStringLiteral("w_roll"), QStringLiteral("w_pitch"), QStringLiteral("w_yaw")};
    if (text.trimmed().isEmpty())
        return;
    const auto index = names.indexOf(name);
    const auto value = input_parsers::finite_number(text);
    if (index < 0 || !value || axis_set_) {
        // The texts go back to the frame.
        emit frame_changed();
        return;
    }
    Six frame = work_frame_;
    // Lengths are typed in millimetres and kept in metres, so "250" for w_z becomes 0.25. Angles
    // stay in degrees and are wrapped.
    frame[size_t(index)] = index < 3 ? *value / 1000.0 : frame_pose::wrap_deg(*value);
    set_frame(frame);
    update_axis();
}

void WorkFrameControlPanel::move_axis(const Six &values)
{
    if (axis_set_ || !product())
        return;
    Six frame = work_frame_;
    for (size_t i = 0; i < 6; ++i) {
        // One value that is not finite drops the whole step, since the changes are made on a copy
        // that is stored only after the loop.
        if (!std::isfinite(values[i]))
            return;
        // A translation value of 500 moves the frame 0.01 m; a rotation value of 0.5 turns it 5
        // degrees.
        frame[i] += i < 3 ? values[i] / MOVE_TRANSLATION_DIVISOR : values[i] * MOVE_ROTATION_FACTOR;
    }
    set_frame(frame);
    update_axis();
}

void WorkFrameControlPanel::move_axis_at_velocity(const std::vector<std::optional<double>> &values)
{
    if (axis_set_ || !product())
        return;
    // An empty entry, or one past the end of a short list, keeps that axis's last velocity, so an
    // axis stops only on an explicit zero or a value that is not finite.
    for (size_t i = 0; i < 6 && i < values.size(); ++i)
        if (values[i])
            // A value that is no number asks for no movement.
            velocity_[i] = std::isfinite(*values[i]) ? *values[i] : 0.0;
    if (all_zero(velocity_))
        stop_loop();
    else if (!loop_.isActive())
        loop_.start();
}

// The velocities are cleared too; otherwise a later input for one axis would set the others moving
// again.
void WorkFrameControlPanel::stop_loop()
{
    loop_.stop();
    velocity_ = {};
}

void WorkFrameControlPanel::velocity_tick()
{
    if (!product() || axis_set_ || all_zero(velocity_)) {
        stop_loop();
        return;
    }
    // A moving frame must be visible, so the gizmo is brought back if a view change took it off.
    if (movable_ && !movable_->parentItem())
        movable_view();
    set_frame(frame_pose::velocity_step(work_frame_, velocity_, DT));
    update_axis();
}

void WorkFrameControlPanel::on_base_pose(const std::vector<double> &data)
{
    const auto pose = frame_pose::from_device_pose(data);
    if (!pose || !product())
        return;
    // Each valid pose refreshes the one reset and zero go back to, but only the first after a load
    // may place the frame.
    current_pose_ = pose;
    if (axis_initialised_)
        return;
    // Marked even when a frame is set, so that unlocking it later does not let the next report
    // overwrite it.
    axis_initialised_ = true;
    // The frame starts at the end effector, unless a frame is set on this arm.
    if (!axis_set_) {
        set_frame(*pose);
        place_axis_base();
    }
}

void WorkFrameControlPanel::movable_pose(const frame_pose::Three &position, const frame_pose::Three &rotation)
{
    if (axis_set_)
        return;
    // The gizmo's angles follow another convention than roll, pitch, yaw and are converted before
    // they are stored.
    const frame_pose::Three rpy = frame_pose::rpy_from_gizmo(rotation);
    set_frame({position[0], position[1], position[2], rpy[0], rpy[1], rpy[2]});
}

void WorkFrameControlPanel::ghost_pose()
{
    // The ghost marks the set frame: it snaps back.
    if (!ghost_)
        return;
    ghost_->set_position(0, 0, 0);
    ghost_->set_rotation(0, 0, 0);
}

void WorkFrameControlPanel::ghost_release()
{
    if (!axis_set_ || !controller_)
        return;
    if (transition_to_work_controls)
        transition_to_work_controls();
    // The callback runs outside code that may unload the panel or unlock the frame, so both
    // conditions are tested again before the pointers are used.
    if (!controller_ || !axis_set_)
        return;
    controller_->toggle_arrows(true);
    controller_->set_pose(work_frame_);
    ghost_->setParentItem(nullptr);
}
