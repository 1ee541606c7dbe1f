#pragma once
// The work-frame panel beside the arm control panel (control mode "work"), for 7-function
// kinematics arms: the operator places a frame (dragging a gizmo, typing, or moving it with a hand
// controller), sets it (the frame goes to the arm as WORK_FRAME and stays on screen as a faint
// ghost), and lets go of the ghost to drive the arm in that frame with the work-frame gizmo.
//
// A frame is only shown as set once it was handed to the arm's link: Set on an arm whose link is
// down is refused and says so. The controller velocity loop moves the edited frame only while its
// input asks for a velocity; it ends when the input goes, when the frame is set, and when the panel
// lets go of the arm, as does any drag of the work-frame gizmo (which stops the arm).
#include "controllers/controller_base.h"
#include "hudpanels/modules/control_panel_extensions/arm_side_panel.h"
#include "hudpanels/modules/control_panel_extensions/frame_pose.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class WorkFrame;
namespace scene3d {
class MoveableAxis;
class Object3D;
} // namespace scene3d

class WorkFrameControlPanel : public ArmSidePanel, public WorkFramePanel {
    Q_OBJECT
    Q_PROPERTY(QString set_button_text READ set_button_text NOTIFY frame_changed)
    Q_PROPERTY(QString reset_button_text READ reset_button_text NOTIFY frame_changed)
    Q_PROPERTY(double w_x READ w_x NOTIFY frame_changed)
    Q_PROPERTY(double w_y READ w_y NOTIFY frame_changed)
    Q_PROPERTY(double w_z READ w_z NOTIFY frame_changed)
    Q_PROPERTY(double w_roll READ w_roll NOTIFY frame_changed)
    Q_PROPERTY(double w_pitch READ w_pitch NOTIFY frame_changed)
    Q_PROPERTY(double w_yaw READ w_yaw NOTIFY frame_changed)
    Q_PROPERTY(bool axis_set READ axis_set NOTIFY frame_changed)
    Q_PROPERTY(bool reset_zero READ reset_zero NOTIFY frame_changed)
public:
    using Six = frame_pose::Six;

    // The loop runs every LOOP_PERIOD but steps the frame by DT each time.
    static constexpr std::chrono::milliseconds LOOP_PERIOD{50};
    static constexpr double DT = 1.0 / 15.0;
    static constexpr double GHOST_OPACITY = 0.2;
    static inline const QString LAYOUT =
        QStringLiteral("hudpanels/modules/control_panel_extensions/WorkFrameControlPanel.qml");
    static inline const QString NOT_CONNECTED =
        QStringLiteral("The arm is not connected: the work frame was not set.");

    explicit WorkFrameControlPanel(QObject *parent = nullptr);
    ~WorkFrameControlPanel() override;

    QString set_button_text() const { return axis_set_ ? QStringLiteral("Modify") : QStringLiteral("Set"); }
    QString reset_button_text() const { return reset_zero_ ? QStringLiteral("Reset") : QStringLiteral("Zero"); }
    // x, y, z metres, roll, pitch, yaw degrees.
    double w_x() const { return work_frame_[0]; }
    double w_y() const { return work_frame_[1]; }
    double w_z() const { return work_frame_[2]; }
    double w_roll() const { return work_frame_[3]; }
    double w_pitch() const { return work_frame_[4]; }
    double w_yaw() const { return work_frame_[5]; }
    Six work_frame() const { return work_frame_; }
    std::optional<Six> current_pose() const { return current_pose_; }
    bool axis_initialised() const { return axis_initialised_; }
    bool reset_zero() const { return reset_zero_; }
    Six move_axis_velocity() const { return velocity_; }
    bool velocity_loop_running() const { return loop_.isActive(); }

    // --- WorkFramePanel (the hand controllers) ---
    bool axis_set() const override { return axis_set_; }
    // Set: the frame goes to the arm and shows as the ghost.
    Q_INVOKABLE void set_axis() override;
    Q_INVOKABLE void reset_axis() override;
    void move_axis_at_velocity(const std::vector<std::optional<double>> &values) override;

    Q_INVOKABLE void modify_axis();
    Q_INVOKABLE void zero_axis();
    // "w_x", "w_y", "w_z" (millimetres), "w_roll", "w_pitch", "w_yaw" (degrees, wrapped into
    // -180..180); empty text, text that is no finite number, and edits of a set frame change nothing.
    Q_INVOKABLE void update_value(const QString &name, const QString &text);
    Q_INVOKABLE void update_axis();
    // Translation / 50000 and rotation × 10 added to the edited frame (x, y, z, roll, pitch, yaw).
    void move_axis(const Six &values);
    // The ghost while the frame is set (or in any mode but "none"), else the movable gizmo.
    void show_axis(const QString &mode);
    void remove_all_arrows();

    // Called when the operator lets go of the ghost: the arm control panel switches to "work".
    // Unset: nothing else happens (the gizmo still drives through the model's work callback).
    std::function<void()> transition_to_work_controls;

    // One step of the velocity loop (the loop's timer calls it).
    void velocity_tick();

    scene3d::MoveableAxis *movable() const { return movable_.get(); }
    scene3d::MoveableAxis *ghost() const { return ghost_.get(); }
    scene3d::Object3D *axis_base() const { return axis_base_.get(); }
    WorkFrame *work_frame_controller() const { return controller_.get(); }
    // The ghost's and the movable gizmo's callbacks (public for tests that drive them).
    void movable_pose(const frame_pose::Three &position, const frame_pose::Three &rotation);
    void ghost_pose();
    void ghost_release();

signals:
    void frame_changed();

protected:
    bool accepts(ProductArm &arm) const override;
    void load() override;
    void unload() override;
    void on_base_pose(const std::vector<double> &data) override;
    void on_shown() override;
    void on_hidden() override;

private:
    void set_frame(const Six &frame);
    void set_axis_set(bool set);
    void movable_view();
    void ghost_view();
    void place_axis_base();
    void stop_loop();
    // Reset (measured pose) and Zero (measured position, no rotation); a set frame is unset first.
    void back_to_measured(bool zero_rotation);

    Six work_frame_{};
    std::optional<Six> current_pose_;
    bool axis_set_ = false;
    bool reset_zero_ = true;
    bool axis_initialised_ = false;
    Six velocity_{};
    QTimer loop_;
    QPointer<ProductArm> last_product_;
    std::unique_ptr<scene3d::Object3D> axis_base_;
    std::unique_ptr<WorkFrame> controller_;
    std::unique_ptr<scene3d::MoveableAxis> movable_;
    std::unique_ptr<scene3d::MoveableAxis> ghost_;
};
