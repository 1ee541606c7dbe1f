/*
 * Runs the life of a drag on a move/rotate gizmo and the stream of pose reports that feeds it.
 * Switching the gizmo on registers a heartbeat callback; each valid report is converted and passed
 * to the derived frame's hook, while gizmo movements go to its pose hook. Demands leave through
 * send, to an explicit sink or else the arm model's callback for this frame. A single-shot timer,
 * restarted by reports during a drag, sends zeros when they stop coming.
 */
#include "visualisation/control/kinematic_controllers/base.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <cmath>
#include <numbers>

namespace {

constexpr int KM_END_POS = int(PacketID::KM_END_POS);
constexpr double DEG = 180.0 / std::numbers::pi;

} // namespace

BaseKinematicController::BaseKinematicController(Frame frame, scene3d::Object3D *base, ProductArm &product,
                                                 VisArm *model, ObjectLibrary *library, scene3d::Object3D *axis_base)
    : product(product), base_widget(base), frame_(frame), model_(model)
{
    if (!axis_base) {
        own_axis_base_ = std::make_unique<scene3d::Object3D>();
        axis_base = own_axis_base_.get();
    }
    axis_base_ = axis_base;
    // An axis base that already has a parent stays where it is; only an unattached one is hung
    // under the base widget.
    if (!axis_base_->parentItem() && base_widget)
        base_widget->add(axis_base_);
    // The product's class decides whether the gizmo gets its rotation option: only the 6DOF
    // kinematics engine does.
    const bool rotation = dynamic_cast<ProductMorvicArmKinematicsEngine6DOF *>(&product) != nullptr;
    arrows_ = std::make_unique<scene3d::MoveableAxis>(library, nullptr, rotation, true);
    arrows_->set_pose_callback([this](const scene3d::Angles &p, const scene3d::Angles &r) { pose_callback(p, r); });
    arrows_->set_touch_callback([this] { _mouse_touch_callback(); });
    arrows_->set_release_callback([this] { mouse_release_callback(); });
    report_watch_.setSingleShot(true);
    connect(&report_watch_, &QTimer::timeout, this, &BaseKinematicController::on_reports_silent);
}

// Starting a running QTimer restarts it, so each call pushes the deadline out by the full silence
// period.
void BaseKinematicController::watch_reports() { report_watch_.start(REPORT_SILENCE); }

void BaseKinematicController::on_reports_silent()
{
    if (!dragging_ && !grabbed())
        return;
    // The demand is refreshed only by reports: without them the last one would stay latched.
    hc_logging::getLogger("visualisation.control.kinematic_controllers")
        ->warn("No pose report from the arm for {} ms while its gizmo is held: its demand is stopped until "
               "reports resume.",
               REPORT_SILENCE.count());
    // The drag and its latched axis are kept, so the next report carries on with the same
    // movement.
    send_zeros();
}

// Zeros are sent directly and not through end_drag, because the release path calls a pure virtual
// hook and the derived part is already gone here.
BaseKinematicController::~BaseKinematicController()
{
    // The arm or the view going while the gizmo is held: the arm stops.
    if (dragging_ || grabbed())
        send_zeros();
    // The registered callback captures this, so it has to be removed before the object goes.
    stop_following();
    arrows_->setParentItem(nullptr);
    if (own_axis_base_)
        own_axis_base_->setParentItem(nullptr);
}

bool BaseKinematicController::grabbed() const { return arrows_->grabbed(); }

void BaseKinematicController::stop_following()
{
    if (heartbeat_device_)
        product.remove_heartbeat_callback(*heartbeat_device_, KM_END_POS, heartbeat_id_);
    heartbeat_device_.reset();
    heartbeat_id_ = 0;
}

void BaseKinematicController::toggle_arrows(bool on)
{
    // For a product this frame cannot control, switching off is ignored as well as switching on.
    if (!_controllable_product())
        return;
    // The model's attachment object can differ from the one given at construction, so the gizmo is
    // moved to the current one on each toggle.
    if (model_)
        if (scene3d::Object3D *attachment = model_->get_attachment_object(); attachment && attachment != base_widget) {
            attachment->add(axis_base_);
            base_widget = attachment;
        }
    feedback_origin.reset();
    if (!on) {
        // Taken away while held: the release's stop goes first.
        end_drag();
        arrows_->setParentItem(nullptr);
        stop_following();
        shown_ = false;
        return;
    }
    axis_base_->add(arrows_.get());
    picking::refresh_pickable(arrows_.get());
    shown_ = true;
    // Switching on twice keeps the first registration, so a report is not handled twice. Without a
    // base device id the gizmo is shown but follows nothing.
    if (!heartbeat_device_)
        if (const auto device = product.get_base_device_id()) {
            heartbeat_device_ = *device;
            heartbeat_id_ = product.add_heartbeat_callback(
                *device, KM_END_POS, [this](int d, int p, const PacketValue &v) { feedback_callback(d, p, v); });
        }
}

void BaseKinematicController::end_drag()
{
    if (grabbed()) {
        // Only the handle that holds the drag ends it.
        for (int a = 0; a < 3; ++a)
            for (bool turn : {false, true})
                if (scene3d::PickableHandle *h = arrows_->handle(a, turn); h && h->up)
                    h->up(picking::PickEvent{});
    }
    report_watch_.stop();
    // Covers a drag that is still marked as running although no handle is grabbed, or whose
    // release did not clear it.
    if (dragging_) {
        axis.reset();
        dragging_ = false;
        send_zeros();
    }
}

BaseKinematicController::Sink BaseKinematicController::frame_callback() const
{
    // model_ is a QPointer and turns null when the arm model is destroyed; the empty sink then
    // makes send do nothing.
    if (!model_)
        return {};
    switch (frame_) {
    case Frame::Global:
        return model_->global_ik_control_command_callback();
    case Frame::Local:
        return model_->local_ik_control_command_callback();
    case Frame::Work:
        return model_->work_ik_control_command_callback();
    }
    return {};
}

void BaseKinematicController::send(const Six &demand)
{
    const Sink sink = sink_ ? sink_ : frame_callback();
    if (sink)
        sink(product, demand);
}

void BaseKinematicController::feedback_callback(int, int packet_id, const PacketValue &data)
{
    if (packet_id != KM_END_POS)
        return;
    const std::vector<double> v = data.to_doubles();
    // Fewer than six values would be read out of range below, and a NaN or infinity would carry
    // through into the demand.
    if (v.size() < 6)
        return;
    for (size_t i = 0; i < 6; ++i)
        if (!std::isfinite(v[i]))
            return;
    // Only a valid report extends the watch, so a stream of malformed ones counts as silence.
    if (dragging_ || grabbed())
        watch_reports();
    // x, y, z mm then yaw, pitch, roll rad -> x, y, z m then roll, pitch, yaw degrees.
    _feedback_callback({v[0] / 1000, v[1] / 1000, v[2] / 1000, v[5] * DEG, v[4] * DEG, v[3] * DEG});
}

void BaseKinematicController::pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation)
{
    // The watch starts with the first movement only. Restarting it on later ones would let a
    // moving hand hide that the reports have stopped.
    if (!dragging_)
        watch_reports();
    dragging_ = true;
    if (!feedback) {
        // Nothing to measure the drag against yet: the arm is asked to stay.
        send_zeros();
        return;
    }
    _pose_callback(position, rotation);
}

void BaseKinematicController::latch_and_clamp(std::array<double, 3> &rotation)
{
    // Once chosen, the axis holds until the drag ends. With deltas 0.001, 0.004, 0, 0, 0, 0.003
    // index 1 is latched; on a tie the lower index wins, and at or below the threshold none is.
    if (!axis) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(control_delta[size_t(i)]) > std::abs(control_delta[size_t(best)]))
                best = i;
        if (std::abs(control_delta[size_t(best)]) > LATCH_THRESHOLD)
            axis = best;
    }
    bool clamped = false;
    for (double &r : rotation)
        if (std::abs(r) > MAX_ROTATION_DEG) {
            // The limit keeps the sign, so -60 becomes -45, and it is written into the caller's
            // array, so the demand and the gizmo use the same angle.
            r = std::copysign(MAX_ROTATION_DEG, r);
            clamped = true;
        }
    if (clamped)
        arrows_->set_rotation(rotation[0], rotation[1], rotation[2]);
}

void BaseKinematicController::mouse_release_callback()
{
    report_watch_.stop();
    axis.reset();
    dragging_ = false;
    // The frame's hook runs last and so finds the axis and the drag flag already cleared.
    _mouse_release_callback();
}
