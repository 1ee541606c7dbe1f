#pragma once
// The target-pose panel beside the arm control panel (control mode "kinematic"): a faint axis
// triad rides on the selected kinematics arm's end effector, a gizmo marks the target, and the
// operator drags the gizmo or types the pose, then presses Go, which latches the target as the
// arm's KM_END_POS demand.
//
// The target starts at the measured end-effector pose: Go does nothing (and says why) until the
// arm has reported its pose once since the panel loaded it, so an untouched panel never sends the
// origin; nor does it on an arm whose link is down. Typed values must be finite numbers. A target
// this panel latched goes when the panel lets go of the arm, so nothing it sent stays latched.
#include "hudpanels/modules/control_panel_extensions/arm_side_panel.h"
#include "hudpanels/modules/control_panel_extensions/frame_pose.h"

#include <memory>
#include <optional>

namespace scene3d {
class AxisTriad;
class MoveableAxis;
} // namespace scene3d

class KinematicControlPanel : public ArmSidePanel {
    Q_OBJECT
    Q_PROPERTY(double km_pos_x READ km_pos_x NOTIFY target_changed)
    Q_PROPERTY(double km_pos_y READ km_pos_y NOTIFY target_changed)
    Q_PROPERTY(double km_pos_z READ km_pos_z NOTIFY target_changed)
    Q_PROPERTY(double roll READ roll NOTIFY target_changed)
    Q_PROPERTY(double pitch READ pitch NOTIFY target_changed)
    Q_PROPERTY(double yaw READ yaw NOTIFY target_changed)
    Q_PROPERTY(bool moved READ moved NOTIFY moved_changed)
    Q_PROPERTY(bool go_attention READ go_attention NOTIFY moved_changed)
    Q_PROPERTY(bool rotation_enabled READ rotation_enabled NOTIFY product_changed)
public:
    static constexpr double REQUEST_KM_END_POS_FREQUENCY = 10.0;
    static constexpr double TRIAD_LENGTH = 0.1;
    static constexpr double TRIAD_OPACITY = 0.2;
    static inline const QString LAYOUT =
        QStringLiteral("hudpanels/modules/control_panel_extensions/KinematicControlPanel.qml");
    static inline const QString NOT_MEASURED =
        QStringLiteral("No pose from the arm yet: Go waits until it has reported one.");
    static inline const QString NOT_CONNECTED = QStringLiteral("The arm is not connected: nothing was sent.");

    explicit KinematicControlPanel(QObject *parent = nullptr);
    ~KinematicControlPanel() override;

    // x, y, z millimetres, roll, pitch, yaw degrees.
    double km_pos_x() const { return target_[0]; }
    double km_pos_y() const { return target_[1]; }
    double km_pos_z() const { return target_[2]; }
    double roll() const { return target_[3]; }
    double pitch() const { return target_[4]; }
    double yaw() const { return target_[5]; }
    frame_pose::Six target() const { return target_; }
    bool moved() const { return moved_; }
    bool go_attention() const { return go_attention_; }
    bool rotation_enabled() const;
    // The last measured pose (millimetres, degrees; rotation zero on arms without rotation control).
    std::optional<frame_pose::Six> current_km_end_pos() const { return current_; }
    bool moveable_end_effector_widget_loaded() const { return gizmo_placed_; }

    // "x", "y", "z" (millimetres), "roll", "pitch", "yaw" (degrees, wrapped into -180..180); text
    // that is no finite number changes nothing. The gizmo follows.
    Q_INVOKABLE void update_value(const QString &name, const QString &text);
    Q_INVOKABLE void update_moveable_axis();
    Q_INVOKABLE void reset_moveable_axis();
    // Go.
    Q_INVOKABLE void send_km_end_pos();

    // The gizmo's pose as it is dragged (position metres, the layer's angles); public for tests
    // that drive it without a pointer.
    void gizmo_pose(const frame_pose::Three &position, const frame_pose::Three &rotation);

    scene3d::AxisTriad *triad() const { return triad_.get(); }
    scene3d::MoveableAxis *gizmo() const { return gizmo_.get(); }

signals:
    void target_changed();
    void moved_changed();

protected:
    bool accepts(ProductArm &arm) const override;
    void load() override;
    void unload() override;
    void on_base_pose(const std::vector<double> &data) override;

private:
    void set_target(const frame_pose::Six &target);
    void set_moved(bool moved, bool attention);

    frame_pose::Six target_{};
    std::optional<frame_pose::Six> current_;
    std::optional<std::vector<double>> latched_;
    bool moved_ = false;
    bool go_attention_ = false;
    bool gizmo_placed_ = false;
    std::unique_ptr<scene3d::AxisTriad> triad_;
    std::unique_ptr<scene3d::MoveableAxis> gizmo_;
};
