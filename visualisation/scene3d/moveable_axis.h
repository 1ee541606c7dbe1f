#pragma once
// The move/rotate gizmo: an arrow per axis (optionally one each way) that slides the gizmo along
// that axis, and optionally a ring per axis that turns it about that axis. A move follows the
// point of the axis nearest the pointer's ray; a turn follows the pointer's angle in the plane
// normal to the axis. Positions and angles are relative to the object the gizmo hangs under.
#include "object3d.h"
#include "pickable_handle.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scene3d {

class MoveableAxis : public Object3D {
    Q_OBJECT
    Q_PROPERTY(bool grabbed READ grabbed NOTIFY grabbed_changed)
public:
    // position (metres) and rotation (the layer's angles, degrees) while dragged
    using PoseCallback = std::function<void(const Angles &position, const Angles &rotation)>;
    using TouchCallback = std::function<void()>;

    static constexpr double DEFAULT_LENGTH = 0.1;

    // `library` (the view's ObjectLibrary) gives the handles their pick ids; without one the
    // handles are reached through handle().
    MoveableAxis(ObjectLibrary *library, QQuick3DNode *parent, bool rotation_handles, bool double_sided,
                 double length = DEFAULT_LENGTH);
    ~MoveableAxis() override;

    void set_pose_callback(PoseCallback callback) { pose_callback_ = std::move(callback); }
    void set_touch_callback(TouchCallback callback) { touch_callback_ = std::move(callback); }
    void set_release_callback(TouchCallback callback) { release_callback_ = std::move(callback); }
    // A drag that ends cancelled (the grab taken away, let go outside the view, Escape) calls
    // this instead of the release callback; without one it calls the release callback.
    void set_cancel_callback(TouchCallback callback) { cancel_callback_ = std::move(callback); }

    bool grabbed() const { return grabbed_; }
    // Ends the drag going on without a callback: its owner gave it up (the gizmo hidden under the
    // pointer), and the pointer going on or let go later moves and ends nothing.
    void drop_drag();
    bool has_rotation_handles() const { return rings_[0] != nullptr; }

    // The arrow handle (turn false) or ring handle (turn true) of an axis; nothing for a ring the
    // gizmo was made without.
    PickableHandle *handle(int axis, bool turn) const;

signals:
    void grabbed_changed();

private:
    struct Drag {
        int axis = 0;
        bool turn = false;
        QVector3D centre;                  // the gizmo's origin in the scene at grab time
        QVector3D direction;               // its axis in the scene, unit length
        std::optional<double> start_param; // move: where the pointer met the axis
        std::optional<QVector3D> start_hit;  // turn: where the pointer met the plane
        QVector3D start_position;          // in the parent's frame
        Eigen::Matrix3d start_rotation;
    };

    void begin(int axis, bool turn, const picking::PickEvent &event);
    // Only the handle that began a drag moves or ends it.
    bool dragging(int axis, bool turn) const;
    void follow(int axis, bool turn, const picking::PickEvent &event);
    void end(int axis, bool turn, bool cancelled);
    QVector3D to_parent(const QVector3D &scene_point) const;

    std::unique_ptr<PickableHandle> arrows_[3];
    std::unique_ptr<PickableHandle> ring_handles_[3];
    Object3D *rings_[3] = {};
    std::optional<Drag> drag_;
    bool grabbed_ = false;
    PoseCallback pose_callback_;
    TouchCallback touch_callback_;
    TouchCallback release_callback_;
    TouchCallback cancel_callback_;
};

} // namespace scene3d
