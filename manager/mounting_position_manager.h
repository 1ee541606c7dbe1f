#pragma once
// The pose an arm is mounted at: x, y, z in metres and three rotations in radians, kept on the
// arm's mounting board (KM_MOUNT_POS_ROT, millimetres and radians) and in the user's settings, and
// edited with a move-and-rotate gizmo in the main view. The arm's model follows the pose.
//
// Writes to the board run one at a time: a pose set while a write runs waits, only the newest
// waiting pose is written next, so the board always ends with the last pose set. A pose that came
// from the board itself is shown and saved with the settings but never written back. Only a drag of
// the gizmo let go over the view sets a pose; one that ends otherwise (Escape, the grab taken away,
// let go outside the view, the gizmo hidden) puts the gizmo and the model back.
#include "HC_Core/async_tools.h"
#include "products/arm_display.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Device;
class MountingBase;
class ProductArm;
class VisArm;
class VisWidget;
namespace scene3d {
class MoveableAxis;
}

class MountingPositionManager : public QObject, public arm_display::MountingPositionEditor {
    Q_OBJECT
    Q_PROPERTY(bool edit READ edit WRITE set_edit NOTIFY edit_changed)
    Q_PROPERTY(QString feedback_str READ feedback_str NOTIFY feedback_str_changed)
public:
    // Between a write and the save that follows it.
    static inline std::chrono::milliseconds save_delay{500};
    // Angles within this of a multiple of 90 degrees snap there on release (all three or none).
    static constexpr double SNAP_DEG = 10.0;

    // `view` null: the gizmo is never shown (the pose is still kept, written and saved).
    MountingPositionManager(ProductArm &arm, Device &mounting_board, arm_display::ArmModel &model,
                            Pose starting_pose = {}, VisWidget *view = nullptr);
    ~MountingPositionManager() override;

    Pose mounting_position() const override { return pose_; }
    // A pose from the saved settings or a setup module: shown, saved and written to the board.
    void set_mounting_position(const Pose &pose) override;

    bool edit() const { return edit_; }
    void set_edit(bool on);
    QString feedback_str() const { return feedback_; }
    bool writing() const { return writing_; }
    scene3d::MoveableAxis *gizmo() const { return gizmo_.get(); }

    // The gizmo's callbacks: position in metres, rotation in the layer's angles (degrees).
    void pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation);
    // Sets the pose the gizmo shows.
    void release_callback();
    // Whether a drag of the gizmo goes on.
    bool dragging() const { return dragging_; }
    // Rounds each angle to its nearest multiple of 90 when all three are within SNAP_DEG of one.
    static std::array<double, 3> snap_angles(std::array<double, 3> degrees);

    // Every arm with a mounting board made from now on gets this manager, its gizmo in `view`.
    static void install(VisWidget *view);
    static void uninstall();

signals:
    void mounting_position_changed();
    void edit_changed();
    void feedback_str_changed();

private:
    void on_km_mount_pos_rot();
    void apply(const Pose &pose, bool from_board);
    void place(const Pose &pose);
    void set_feedback(const QString &text);
    // A drag given up (cancelled, or the gizmo hidden under it): the gizmo and the model show the
    // arm's pose again and nothing is written, also when the button is let go later.
    void abandon_drag();
    QCoro::Task<> write_loop();

    ProductArm &arm_;
    Device &board_;
    MountingBase *mounting_ = nullptr;
    QPointer<VisArm> model_;
    QPointer<VisWidget> view_;
    std::unique_ptr<scene3d::MoveableAxis> gizmo_;
    Pose pose_{};
    bool edit_ = false;
    bool gizmo_shown_ = false;
    bool dragging_ = false;
    QString feedback_;
    std::optional<Pose> waiting_;
    bool writing_ = false;
    hc::CallbackToken bind_ = 0;
    hc::CancellationToken cancel_;
};
