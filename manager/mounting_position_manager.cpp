/*
 * Keeps an arm's mounting pose in step between the drag gizmo, the drawn model, the user settings
 * and the mounting board. A pose arrives from a board report, a released drag or a direct call,
 * and passes through apply, which shows it, stores it and, unless the board sent it, queues it for
 * the board. One coroutine at a time writes the queued pose and then flash-saves it, and board
 * reports are ignored meanwhile. Poses are held in metres and radians, the board uses millimetres
 * and the scene degrees.
 */
#include "manager/mounting_position_manager.h"

#include "devicemanager/devicemanager.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_velto.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/widgets/vis_widget.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("manager.mounting_position_manager");
    return logger;
}

// Degrees in one radian: multiply to get degrees, divide to get radians.
constexpr double DEG = 180.0 / std::numbers::pi;

// The board's x, y, z in millimetres and rotations in radians; none for a value that is not six
// finite numbers.
std::optional<arm_display::MountingPositionEditor::Pose> pose_from_board(const std::optional<FloatValues> &v)
{
    if (!v || v->size() < 6)
        return std::nullopt;
    arm_display::MountingPositionEditor::Pose p{};
    for (size_t i = 0; i < 6; ++i) {
        if (!std::isfinite((*v)[i]))
            return std::nullopt;
        // Only the first three values are lengths: 250 mm becomes 0.25 m, while a rotation of 1.57
        // rad passes unchanged.
        p[i] = i < 3 ? (*v)[i] * 0.001 : (*v)[i];
    }
    return p;
}

// The tolerance absorbs rounding from the unit conversion. Angles are compared as plain numbers,
// so pi and -pi count as different.
bool same(const arm_display::MountingPositionEditor::Pose &a, const arm_display::MountingPositionEditor::Pose &b)
{
    for (size_t i = 0; i < 6; ++i)
        if (std::abs(a[i] - b[i]) > 1e-6)
            return false;
    return true;
}

} // namespace

MountingPositionManager::MountingPositionManager(ProductArm &arm, Device &mounting_board, arm_display::ArmModel &model,
                                                 Pose starting_pose, VisWidget *view)
    : arm_(arm), board_(mounting_board), mounting_(mounting_board.capability<MountingBase>()),
      model_(dynamic_cast<VisArm *>(&model)), view_(view), pose_(starting_pose)
{
    // A pose the board has already reported takes precedence over the starting pose, so the first
    // placement is right without waiting for another report.
    if (mounting_)
        if (const auto known = pose_from_board(mounting_->km_mount_pos_rot.get()))
            pose_ = *known;
    if (mounting_)
        bind_ = board_.persistent_request_bind("km_mount_pos_rot", [this] { on_km_mount_pos_rot(); });
    gizmo_ = std::make_unique<scene3d::MoveableAxis>(view_ ? view_->object_dict() : nullptr, nullptr, true, true);
    gizmo_->set_pose_callback([this](const scene3d::Angles &p, const scene3d::Angles &r) { pose_callback(p, r); });
    gizmo_->set_touch_callback([this] { dragging_ = true; });
    // The flag is cleared before the pose is applied, and a release after an abandoned drag finds
    // it false and does nothing.
    gizmo_->set_release_callback([this] {
        if (std::exchange(dragging_, false))
            release_callback();
    });
    gizmo_->set_cancel_callback([this] { abandon_drag(); });
    place(pose_);
    feedback_ = QStringLiteral("Attempting to read mounting position from device.");
}

// The token stops a running write loop at its next check, and the unbind is needed because the
// bound callback captures this. Leaving edit mode then takes the gizmo out of the scene.
MountingPositionManager::~MountingPositionManager()
{
    cancel_.cancel();
    if (bind_)
        board_.persistent_request_unbind("km_mount_pos_rot", bind_);
    set_edit(false);
}

void MountingPositionManager::set_feedback(const QString &text)
{
    feedback_ = text;
    emit feedback_str_changed();
}

void MountingPositionManager::set_edit(bool on)
{
    if (on == edit_)
        return;
    if (!on)
        abandon_drag();
    edit_ = on;
    // Without a view or its base the edit state still changes but nothing is shown; gizmo_shown_
    // records whether the gizmo was really attached.
    if (gizmo_ && view_ && view_->base()) {
        if (on && !gizmo_shown_) {
            gizmo_->setParentItem(view_->base());
            picking::refresh_pickable(gizmo_.get());
        }
        else if (!on && gizmo_shown_)
            gizmo_->setParentItem(nullptr);
        gizmo_shown_ = on;
    }
    emit edit_changed();
}

// Dragging moves only the gizmo and the model, never pose_, so placing pose_ again undoes the
// drag.
void MountingPositionManager::abandon_drag()
{
    if (gizmo_)
        gizmo_->drop_drag();
    if (std::exchange(dragging_, false))
        place(pose_);
}

void MountingPositionManager::place(const Pose &pose)
{
    // The scene takes the rotations in reverse order and in degrees: a pose with pi/2 at index 3
    // and zeros elsewhere gives {0, 0, 90}.
    const scene3d::Angles rot{pose[5] * DEG, pose[4] * DEG, pose[3] * DEG};
    if (gizmo_) {
        gizmo_->set_position(pose[0], pose[1], pose[2]);
        gizmo_->set_rotation(rot);
    }
    if (model_) {
        model_->set_position(pose[0], pose[1], pose[2]);
        model_->set_rotation(rot[0], rot[1], rot[2]);
    }
}

void MountingPositionManager::on_km_mount_pos_rot()
{
    // While our own writes run, what the board reports is their echo.
    if (!mounting_ || writing_ || waiting_)
        return;
    const auto &value = mounting_->km_mount_pos_rot.get();
    if (!value)
        return;
    const auto pose = pose_from_board(value);
    if (!pose) {
        log()->warn("The mounting board of {} reported a mounting position that is not six finite numbers; it is ignored",
                    arm_.product_name().toStdString());
        return;
    }
    set_feedback(QStringLiteral("Successfully reading mounting position."));
    // Repeated reports of the same pose stop here, which spares a settings save and a signal each
    // time. Passing true keeps the board's own value from being written back to it.
    if (!same(*pose, pose_))
        apply(*pose, true);
}

void MountingPositionManager::set_mounting_position(const Pose &pose)
{
    for (double v : pose)
        if (!std::isfinite(v)) {
            log()->warn("A mounting position that is not finite is ignored");
            return;
        }
    apply(pose, false);
}

void MountingPositionManager::apply(const Pose &pose, bool from_board)
{
    log()->info("Setting mounting position");
    pose_ = pose;
    place(pose);
    emit mounting_position_changed();
    // A failed settings save is only logged; the pose stays in use and still goes to the board.
    if (!DeviceManager::save_user_settings())
        log()->error("The mounting position of {} could not be saved", arm_.product_name().toStdString());
    if (from_board || !mounting_)
        return;
    // Holds just the newest pose: one set while a write is running replaces any that has not been
    // started.
    waiting_ = pose;
    if (!writing_) {
        // Set before the call because the coroutine runs at once up to its first suspension;
        // setting it afterwards could overwrite the false left by a loop that had already
        // finished.
        writing_ = true;
        QCoro::Task<> task = write_loop();
        (void)task; // runs on its own; the token ends it with the manager
    }
}

QCoro::Task<> MountingPositionManager::write_loop()
{
    // Local copies, because the manager may be destroyed during any co_await and its members must
    // not be read until both have been checked.
    const hc::CancellationToken cancel = cancel_;
    const QPointer<MountingPositionManager> self(this);
    while (self && waiting_) {
        const Pose pose = *waiting_;
        // Emptied before the write starts, so that a pose arriving during the write shows up as a
        // new one.
        waiting_.reset();
        set_feedback(QStringLiteral("Attempting to set mounting position."));
        FloatValues board_values{pose[0] * 1000, pose[1] * 1000, pose[2] * 1000, pose[3], pose[4], pose[5]};
        const bool written = co_await mounting_->set_km_mount_pos_rot(std::move(board_values));
        if (cancel.cancelled() || !self)
            co_return;
        if (!written) {
            set_feedback(QStringLiteral("Unable to set mounting position."));
            continue; // a newer pose, if any, is still tried
        }
        set_feedback(QStringLiteral("Successfully set mounting position."));
        // The delay lets poses set in quick succession share one flash save; a new one arriving
        // meanwhile sends the loop back to write it first.
        if (!co_await cancel.sleep(save_delay) || !self)
            co_return;
        if (waiting_)
            continue; // saved with the newer pose
        set_feedback(QStringLiteral("Attempting to save mounting position"));
        bool saved = true;
        // Only this branch waits for a result; for other arms saved keeps its initial true once
        // save() has been called.
        if (dynamic_cast<ProductVeltoArm *>(&arm_))
            saved = co_await board_.factory_save();
        else
            board_.save();
        if (cancel.cancelled() || !self)
            co_return;
        set_feedback(saved ? QStringLiteral("Saved mounting position.") : QStringLiteral("Unable to save mounting position."));
    }
    // From here board reports are followed again and the next pose starts a new loop.
    if (self)
        writing_ = false;
}

// Moves only the model during a drag; nothing is stored or sent until release.
void MountingPositionManager::pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation)
{
    if (model_) {
        model_->set_position(position[0], position[1], position[2]);
        model_->set_rotation(rotation[0], rotation[1], rotation[2]);
    }
}

// Snaps all three angles or none: {89.9, 0.2, 180.1} becomes {90, 0, 180} if SNAP_DEG is at least
// 0.2, but one angle of 45 returns the input untouched.
std::array<double, 3> MountingPositionManager::snap_angles(std::array<double, 3> degrees)
{
    std::array<double, 3> snapped{};
    for (size_t i = 0; i < 3; ++i) {
        snapped[i] = std::round(degrees[i] / 90.0) * 90.0;
        if (std::abs(snapped[i] - degrees[i]) > SNAP_DEG)
            return degrees;
    }
    return snapped;
}

void MountingPositionManager::release_callback()
{
    if (!gizmo_)
        return;
    const scene3d::Angles p = gizmo_->pos();
    const scene3d::Angles r = gizmo_->rot();
    // Turns the scene's order back into the pose's, the reverse of place(), which then moves the
    // gizmo to the snapped angles.
    const auto angles = snap_angles({r[2], r[1], r[0]});
    set_mounting_position({p[0], p[1], p[2], angles[0] / DEG, angles[1] / DEG, angles[2] / DEG});
}

void MountingPositionManager::install(VisWidget *view)
{
    // The maker may outlive the view; a destroyed view then reads as null, which the constructor
    // accepts.
    const QPointer<VisWidget> target(view);
    arm_display::makers().mounting_position =
        [target](ProductArm &arm, Device &device,
                 arm_display::ArmModel &model) -> std::unique_ptr<arm_display::MountingPositionEditor> {
        return std::make_unique<MountingPositionManager>(arm, device, model, arm_display::MountingPositionEditor::Pose{},
                                                         target.data());
    };
}

void MountingPositionManager::uninstall() { arm_display::makers().mounting_position = nullptr; }
