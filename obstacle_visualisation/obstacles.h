#pragma once
// The 3D objects of one obstacle slot of a kinematics arm: a box (two corners) or a cylinder (two
// axis end points and a radius), in metres in the arm's attachment frame.
//
// Display states: "off" (nothing shown), "solid", "wireframe" (see-through), "solid_edit" (solid,
// a click selects it for edit) and "edit" (solid and draggable, with its handles). An obstacle
// whose values are missing or have no volume is never drawn.
//
// Editing: while in "edit" the whole obstacle is dragged by its solid object, a box's faces by
// their arrows, a cylinder's end points by their gizmos and its radius by its arrow. Every release
// of a handle that moved something writes the obstacle to the arm; a press and release that moved
// nothing is a click (select for edit, or back from it). A drag that ends otherwise (its grab
// cancelled, let go outside the view, Escape), that the obstacle leaves edit or is hidden during,
// or whose obstacle the arm changes meanwhile, writes nothing and leaves the obstacle as the arm
// has it; so does a write the arm refuses.
#include "products/devices/base_devices.h"
#include "visualisation/picking/object_library.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/scene3d/pickable_handle.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace scene3d {
class MoveableAxis;
}

namespace obstacle_visualisation {

using Point = scene3d::Angles;

// Where an arm's obstacles hang and where their handles take their pick ids; both may be missing
// (no 3D view), and then nothing is drawn.
struct SceneAccess {
    std::function<scene3d::Object3D *()> attachment;
    std::function<ObjectLibrary *()> library;
};

inline const QStringList STATES{"off", "solid", "wireframe", "solid_edit", "edit"};

class Obstacle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY state_changed)
public:
    Obstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent = nullptr);
    ~Obstacle() override;

    int index() const { return index_; }
    bool user_slot() const { return index_ >= ObstacleBase::FIRST_USER_SLOT; }
    const QString &state() const { return state_; }
    // An unknown state is logged and ignored.
    void set_state(const QString &state);
    // Shows the obstacle as its state and values say (nothing without an attachment object).
    virtual void refresh() = 0;
    // Hides every object and handle; the state stays.
    virtual void hide() = 0;
    // Whether its solid or see-through object hangs in the scene.
    virtual bool shown() const = 0;
    // The whole-obstacle handle (user slots only).
    scene3d::PickableHandle *body_handle() const { return body_handle_.get(); }

    // A box's minimum and maximum corner, a cylinder's axis end points; either may be missing.
    const std::optional<Point> &point1() const { return point1_; }
    const std::optional<Point> &point2() const { return point2_; }
    // The obstacle moved whole to a new centre, its extents kept.
    void move_to(const Point &centre);
    // Whether a drag of one of its handles goes on.
    bool dragging() const { return drag_start_.has_value(); }

    // Writes the obstacle's values to the arm (a drag ended). True when the arm took them.
    virtual QCoro::Task<bool> write() = 0;

signals:
    void state_changed(const QString &state);
    // The operator clicked the solid object (no drag).
    void clicked();

protected:
    // What the obstacle is: its two points and, for a cylinder, its radius.
    struct Values {
        std::optional<Point> point1, point2;
        std::optional<double> radius;
        // The same to within what a write to the arm and its echo change.
        bool near(const Values &other) const;
    };
    virtual Values values() const { return {point1_, point2_, std::nullopt}; }
    // Shows `values` (the arm's, or what a drag began from).
    virtual void apply(const Values &values) = 0;
    // Values from the arm. During a drag the values it began from leave it going; any others end
    // it (the arm's obstacle changed or went under the pointer) and are shown.
    void take_arm_values(const Values &values);

    // A handle pressed: what the obstacle is now is kept to go back to.
    void begin_drag();
    enum class DragEnd { Gone, Cancelled, Written, Still };
    // A handle let go: a release writes what the drag moved, a cancelled drag puts the obstacle
    // back. Gone for a drag already given up, Still for one that moved nothing.
    DragEnd end_drag(bool cancelled);
    // The drag given up: the obstacle back as it began, nothing written.
    void abandon_drag();

    void setup_body_handle(const std::vector<scene3d::Object3D *> &objects);
    // A drag of the whole obstacle: `delta` in the attachment frame since the press.
    void move_body(const QVector3D &delta);
    QVector3D to_attachment(const QVector3D &scene_point) const;
    QVector3D direction_to_attachment(const QVector3D &scene_direction) const;
    scene3d::Object3D *attachment() const { return scene_.attachment ? scene_.attachment() : nullptr; }
    ObjectLibrary *library() const { return scene_.library ? scene_.library() : nullptr; }

    // Where refresh() has hung the obstacle, and whether it shows its handles.
    struct Showing {
        scene3d::Object3D *on;
        bool edit;
    };
    // What refresh() does first whatever the shape: nothing without an attachment object; an
    // obstacle that is off or cannot be drawn hidden; else `root` hung on the attachment object
    // with `solid` or `see_through` shown as the state asks. Nothing unless it is shown.
    std::optional<Showing> show_state(bool drawable, scene3d::Object3D *root, scene3d::Mesh *solid,
                                      scene3d::Mesh *see_through);

    ObstacleBase *base_;
    int index_;
    SceneAccess scene_;
    QString state_ = QStringLiteral("off");
    std::unique_ptr<scene3d::PickableHandle> body_handle_;
    std::optional<QVector3D> press_point_;
    // Whether the drag going on has changed the obstacle.
    bool moved_ = false;
    std::optional<Point> point1_, point2_;

private:
    // Writes the dragged obstacle as a background task; refused, the obstacle goes back to `start`.
    void write_drag(const Values &start);

    std::optional<Values> drag_start_;
};

class BoxObstacle : public Obstacle {
    Q_OBJECT
public:
    static constexpr double ARROW_LENGTH = 0.08;
    static constexpr double MIN_GAP = 0.001;
    // Faces in the order -x, -y, -z, +x, +y, +z.
    static constexpr int FACE_COUNT = 6;
    static QColor slot_colour(int index);

    BoxObstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent = nullptr);
    ~BoxObstacle() override;

    void set_points(std::optional<Point> point1, std::optional<Point> point2);

    scene3d::Mesh *solid() const { return solid_.get(); }
    scene3d::Mesh *see_through() const { return see_through_.get(); }
    // Made on the first edit; nothing before.
    scene3d::Arrow *arrow(int face) const { return arrows_[size_t(face)] ? arrows_[size_t(face)]->arrow.get() : nullptr; }
    scene3d::PickableHandle *arrow_handle(int face) const
    {
        return arrows_[size_t(face)] ? arrows_[size_t(face)]->handle.get() : nullptr;
    }

    // A face moved to `value` along its axis, kept MIN_GAP beyond the opposite face.
    void move_face(int face, double value);

    void refresh() override;
    void hide() override;
    bool shown() const override;
    QCoro::Task<bool> write() override;

private:
    struct FaceArrow {
        std::unique_ptr<scene3d::Arrow> arrow;
        std::unique_ptr<scene3d::PickableHandle> handle;
        std::optional<double> start_param;
        double start_value = 0;
    };
    void make_arrows();
    bool drawable() const;
    void apply(const Values &values) override;

    // The box's objects hang under one root, hung on the arm's attachment object when the box is
    // first shown and from then on shown and hidden with it.
    std::unique_ptr<scene3d::Object3D> root_;
    std::unique_ptr<scene3d::Mesh> solid_;
    std::unique_ptr<scene3d::Mesh> see_through_;
    std::array<std::unique_ptr<FaceArrow>, FACE_COUNT> arrows_;
};

class CylinderObstacle : public Obstacle {
    Q_OBJECT
public:
    static constexpr double ARROW_LENGTH = 0.08;
    static constexpr double MIN_RADIUS = 0.001;
    static QColor slot_colour(int index);

    CylinderObstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent = nullptr);
    ~CylinderObstacle() override;

    const std::optional<double> &radius() const { return radius_; }
    void set_values(std::optional<Point> point1, std::optional<Point> point2, std::optional<double> radius);

    scene3d::Mesh *solid() const { return solid_.get(); }
    scene3d::Mesh *lines() const { return lines_.get(); }
    scene3d::MoveableAxis *end_gizmo(int end) const { return end_gizmos_[size_t(end)].get(); }
    scene3d::Arrow *radius_arrow() const { return radius_arrow_.get(); }
    scene3d::PickableHandle *radius_handle() const { return radius_handle_.get(); }

    // End point 0 or 1 moved to `position`; the radius to max(MIN_RADIUS, value).
    void move_end(int end, const Point &position);
    void set_radius_from_arrow(double value);

    void refresh() override;
    void hide() override;
    bool shown() const override;
    QCoro::Task<bool> write() override;

private:
    void make_handles();
    bool drawable() const;
    double axis_length() const;
    Values values() const override { return {point1_, point2_, radius_}; }
    void apply(const Values &values) override;

    std::optional<double> radius_;
    std::unique_ptr<scene3d::Object3D> body_;
    std::unique_ptr<scene3d::Mesh> solid_;
    std::unique_ptr<scene3d::Mesh> lines_;
    std::array<std::unique_ptr<scene3d::MoveableAxis>, 2> end_gizmos_;
    std::unique_ptr<scene3d::Arrow> radius_arrow_;
    std::unique_ptr<scene3d::PickableHandle> radius_handle_;
    std::optional<double> radius_start_param_;
    double radius_start_ = 0;
};

} // namespace obstacle_visualisation
