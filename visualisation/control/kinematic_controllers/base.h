#pragma once
// A frame control: a move/rotate gizmo with which the operator drives a kinematics arm's end
// effector. While the gizmo is held, every end-effector pose the arm reports (KM_END_POS) hands
// the arm model's frame callback a six-value demand (x, y, z, yaw, pitch, roll, each -1..1) from
// the gizmo's displacement along the one axis the drag latched; letting go hands it six zeros.
//
// No demand outlives the hand on the gizmo: a release, a cancelled grab, switching the gizmo off
// and the controller going while it is held all hand over six zeros first. Nor does one outlive
// the arm's pose reports: held with no report for three report periods, the gizmo hands over six
// zeros, and demands come again with the next report. A pose report that is
// short or not finite is ignored, and a drag before the first report only ever hands over zeros.
#include "products/hs_product.h"
#include "visualisation/scene3d/object3d.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ObjectLibrary;
class ProductArm;
class VisArm;
namespace scene3d {
class MoveableAxis;
}

class BaseKinematicController : public QObject {
    Q_OBJECT
public:
    using Six = std::array<double, 6>;
    using Sink = std::function<void(ProductArm &, const Six &)>;

    // The first movement that latches an axis (metres and degrees alike).
    static constexpr double LATCH_THRESHOLD = 0.002;
    // A displacement of this many metres asks for full speed.
    static constexpr double FULL_SCALE_M = 0.1;
    // Gizmo rotations are limited to this, which asks for full speed.
    static constexpr double MAX_ROTATION_DEG = 45.0;
    // Three periods of the pose reports (10 a second): longer without one, a held gizmo's demand
    // goes to zero.
    static inline std::chrono::milliseconds REPORT_SILENCE{300};

    // Which of the arm model's frame callbacks the demands go to.
    enum class Frame { Global, Local, Work };

    // `base_widget`: the object the gizmo hangs under (the arm's attachment object); `axis_base`
    // null: the controller makes its own. `library`: the view's object library (null in tests
    // that drive the callbacks).
    BaseKinematicController(Frame frame, scene3d::Object3D *base_widget, ProductArm &product, VisArm *model,
                            ObjectLibrary *library, scene3d::Object3D *axis_base = nullptr);
    ~BaseKinematicController() override;

    ProductArm &product;
    QPointer<scene3d::Object3D> base_widget;
    scene3d::Object3D *axis_base() const { return axis_base_; }
    scene3d::MoveableAxis &arrows() const { return *arrows_; }

    std::optional<int> axis;
    std::optional<Six> feedback;
    std::optional<Six> feedback_origin;
    Six control_delta{};
    Six control_feedback{};
    Six pose{};

    // Shows the gizmo and follows the end-effector pose, or hides it and stops following.
    void toggle_arrows(bool on);
    bool arrows_shown() const { return shown_; }
    bool grabbed() const;

    // Where the demands go (the arm model's frame callback when null).
    void set_sink(Sink sink) { sink_ = std::move(sink); }

    // The gizmo's and the feedback's callbacks (public so tests can drive them).
    void pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation);
    void feedback_callback(int device_id, int packet_id, const PacketValue &data);
    void mouse_release_callback();

    static double clamp1(double v) { return v < -1 ? -1 : (v > 1 ? 1 : v); }

signals:
    // Never fired: the frames hand their demands to the arm model's callbacks.
    void on_control_demand();

protected:
    virtual bool _controllable_product() const = 0;
    virtual void _feedback_callback(const Six &feedback) = 0;
    virtual void _pose_callback(const std::array<double, 3> &position, const std::array<double, 3> &rotation) = 0;
    virtual void _mouse_release_callback() = 0;
    virtual void _mouse_touch_callback() {}
    // The demand of the current state (some frames hand over two).
    virtual void _send_control_demand() = 0;

    void send(const Six &demand);
    void send_zeros() { send(Six{}); }
    // Latches the largest entry of control_delta over the threshold, then limits the gizmo's
    // rotations (the gizmo is turned back when one was limited).
    void latch_and_clamp(std::array<double, 3> &rotation);
    VisArm *model() const { return model_; }

private:
    void stop_following();
    // The model's callback of this frame (also while the controller is being destroyed).
    Sink frame_callback() const;
    // Ends a drag under way through the release, which stops the arm.
    void end_drag();

    const Frame frame_;
    QPointer<VisArm> model_;
    std::unique_ptr<scene3d::Object3D> own_axis_base_;
    scene3d::Object3D *axis_base_ = nullptr;
    std::unique_ptr<scene3d::MoveableAxis> arrows_;
    Sink sink_;
    bool shown_ = false;
    // A drag is under way (from its first movement to its release).
    bool dragging_ = false;
    // Watches the pose reports while the gizmo is held.
    void watch_reports();
    void on_reports_silent();
    QTimer report_watch_;
    std::optional<int> heartbeat_device_;
    HSProduct::CallbackId heartbeat_id_ = 0;
};
