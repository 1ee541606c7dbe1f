/*
 * Draws one obstacle slot in the frame of the arm's attachment object and lets the operator
 * reshape it with the pointer. Values from the arm enter through take_arm_values, are held in
 * metres and are drawn by refresh. A drag changes the same values locally, and its end sends them
 * to the arm in millimetres. The classes share the drag state: drag_start_ holds the values to go
 * back to, and moved_ tells a drag from a click. begin_drag has to come before any move, and
 * end_drag or abandon_drag closes the drag.
 */
#include "obstacle_visualisation/obstacles.h"

#include "hc_logging.h"
#include "visualisation/scene3d/gizmo_math.h"
#include "visualisation/scene3d/mesh_data.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <cmath>
#include <utility>

namespace obstacle_visualisation {

namespace {

const auto &log()
{
    static const auto logger = getLogger("obstacle_visualisation.obstacles");
    return logger;
}

const QColor FACTORY_GREY = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
const QColor HANDLE_ORANGE = QColor::fromRgbF(1.0f, 0.7f, 0.0f);
constexpr double SPECULAR = 0.1;
constexpr double SEE_THROUGH = 0.4;
// A dragged obstacle moves in whole millimetres.
constexpr double SNAP = 0.001;
// Values the arm echoes come back as single-precision millimetres.
constexpr double SAME = 1e-6;

// Rounds to the nearest millimetre: 0.1374 becomes 0.137.
double snap(double v)
{
    return std::round(v / SNAP) * SNAP;
}

// The nodes belong to unique_ptrs here, so they are taken out of the scene before those delete
// them. Handles that were not made yet come in as null.
void unhang(QQuick3DNode *node)
{
    if (node)
        node->setParentItem(nullptr);
}

// Hangs `node` under `on` unless it hangs there already, and shows or hides it.
void show_under(scene3d::Object3D *on, QQuick3DNode *node, bool visible)
{
    if (!node)
        return;
    // Hanging the node again only when the parent differs lets it follow an attachment object that
    // was replaced. With no parent given, only the visibility changes.
    if (on && node->parentItem() != on)
        on->add(node);
    node->setVisible(visible);
}

void set_visible(QQuick3DNode *node, bool visible)
{
    if (node)
        node->setVisible(visible);
}

// The outline of a unit cylinder (radius 0.5, height 1, on its Z axis): two circles and the
// lines between them.
scene3d::MeshData cylinder_outline(int segments = 24)
{
    // With 24 segments this makes 48 circle lines and 8 uprights, 56 lines in all.
    scene3d::MeshData mesh;
    mesh.primitive = scene3d::MeshData::Primitive::Lines;
    const scene3d::Vec3 no_normal{0, 0, 0};
    for (int i = 0; i < segments; ++i) {
        const float a0 = float(2 * M_PI * i / segments);
        const float a1 = float(2 * M_PI * (i + 1) / segments);
        for (float z : {-0.5f, 0.5f}) {
            const auto p = mesh.add_vertex({0.5f * std::cos(a0), 0.5f * std::sin(a0), z}, no_normal);
            const auto q = mesh.add_vertex({0.5f * std::cos(a1), 0.5f * std::sin(a1), z}, no_normal);
            mesh.indices.insert(mesh.indices.end(), {p, q});
        }
        // One upright for every third segment: 3 x 15 degrees, so one every 45 degrees.
        if (i % 3 == 0) {
            const auto p = mesh.add_vertex({0.5f * std::cos(a0), 0.5f * std::sin(a0), -0.5f}, no_normal);
            const auto q = mesh.add_vertex({0.5f * std::cos(a0), 0.5f * std::sin(a0), 0.5f}, no_normal);
            mesh.indices.insert(mesh.indices.end(), {p, q});
        }
    }
    mesh.compute_bounds();
    return mesh;
}

ObstacleBase::Point mm(const Point &p)
{
    return {p[0] * 1000, p[1] * 1000, p[2] * 1000};
}

// Two missing points are the same, a missing and a present one are not. The comparison is written
// as "not within SAME" so that a NaN counts as a difference.
bool same_point(const std::optional<Point> &a, const std::optional<Point> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    for (size_t i = 0; a && i < 3; ++i)
        if (!(std::abs((*a)[i] - (*b)[i]) <= SAME))
            return false;
    return true;
}

} // namespace

// --- Obstacle ------------------------------------------------------------------------------------

Obstacle::Obstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent)
    : QObject(parent), base_(base), index_(index), scene_(std::move(scene))
{
}

Obstacle::~Obstacle() = default;

// Two missing radii count as equal, which is how boxes compare, since they carry none.
bool Obstacle::Values::near(const Values &other) const
{
    const bool same_radius = radius.has_value() == other.radius.has_value() &&
                             (!radius || std::abs(*radius - *other.radius) <= SAME);
    return same_radius && same_point(point1, other.point1) && same_point(point2, other.point2);
}

// While dragging, a repeat of the values from before the drag is ignored; it comes, for example,
// when another slot changed and the manager refreshed them all. Anything else is news from the
// arm: it ends the drag, replaces the local values, and the later release then writes nothing.
void Obstacle::take_arm_values(const Values &values)
{
    if (drag_start_) {
        if (values.near(*drag_start_))
            return;
        drag_start_.reset();
        moved_ = false;
    }
    apply(values);
}

// Takes the snapshot that a cancelled or refused drag goes back to. Moves are measured from it
// too, so it has to be taken before the first change.
void Obstacle::begin_drag()
{
    drag_start_ = values();
    moved_ = false;
}

// Gone means the drag was already ended by new arm values or by abandon_drag. Still means pressed
// and let go without a move, which the body handle takes as a click. Written says that a write was
// started, not that the arm accepted it.
Obstacle::DragEnd Obstacle::end_drag(bool cancelled)
{
    const bool moved = std::exchange(moved_, false);
    if (!drag_start_)
        return DragEnd::Gone;
    // The snapshot is copied and cleared before apply or write_drag runs, so whatever those set
    // off finds no drag in progress.
    const Values start = *drag_start_;
    drag_start_.reset();
    if (!moved)
        return cancelled ? DragEnd::Cancelled : DragEnd::Still;
    if (cancelled) {
        apply(start);
        return DragEnd::Cancelled;
    }
    write_drag(start);
    return DragEnd::Written;
}

// Puts the values from before the drag back and sends nothing. Clearing drag_start_ before apply
// also ends a loop: apply redraws, a redraw may call hide, and hide calls this method again.
void Obstacle::abandon_drag()
{
    const bool moved = std::exchange(moved_, false);
    if (!drag_start_)
        return;
    const Values start = *drag_start_;
    drag_start_.reset();
    if (moved)
        apply(start);
}

// Sends the dragged values without making the caller wait, and undoes the drag locally if the arm
// refuses. If x went from 0.100 to 0.120 and the write fails, the obstacle returns to 0.100,
// provided it still stands at 0.120 and is not being dragged again.
void Obstacle::write_drag(const Values &start)
{
    const QPointer<Obstacle> alive(this);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would go with the temporary lambda as soon as this
    // statement ends.
    [](QPointer<Obstacle> self, Values start, Values written) -> QCoro::Task<> {
        if (!self)
            co_return;
        const int index = self->index();
        bool ok = false;
        // An exception is treated like a refusal: ok stays false and the values are put back
        // below.
        try {
            ok = co_await self->write();
        } catch (const std::exception &e) {
            log()->error("Writing an obstacle failed: {}", e.what());
        }
        if (ok || !self)
            co_return;
        log()->warn("The obstacle of slot {} was not written to the arm", index);
        // What the arm holds, unless it has said something new or another drag began since.
        if (!self->dragging() && self->values().near(written))
            self->apply(start);
    }(alive, start, values());
}

// An unknown state is logged and leaves the current one as it is. The signal goes out after the
// redraw and only for a real change, which keeps the coupling in the manager from answering
// repeats.
void Obstacle::set_state(const QString &state)
{
    if (!STATES.contains(state)) {
        log()->warn("Unknown obstacle state \"{}\"", state.toStdString());
        return;
    }
    // Dragging belongs to "edit", so leaving it in mid-drag restores the values before the new
    // state is drawn.
    if (state != QLatin1String("edit"))
        abandon_drag();
    // The same state again still shows the obstacle: hide_obstacles keeps the states.
    const bool changed = state != state_;
    state_ = state;
    refresh();
    if (changed)
        emit state_changed(state_);
}

// Obstacle points are held in the attachment's frame and pointer events come in scene coordinates,
// so each ray is converted before it is compared with them. With no attachment the value passes
// through unchanged.
QVector3D Obstacle::to_attachment(const QVector3D &scene_point) const
{
    scene3d::Object3D *a = attachment();
    return a ? a->mapPositionFromScene(scene_point) : scene_point;
}

// A direction is turned but not shifted, so it cannot go through the conversion for points.
QVector3D Obstacle::direction_to_attachment(const QVector3D &scene_direction) const
{
    scene3d::Object3D *a = attachment();
    return a ? a->mapDirectionFromScene(scene_direction) : scene_direction;
}

// The common first step of both refresh methods. A result means that there is a parent to hang on
// and that the shape is drawable, so the caller may read its points without testing them. No
// result means that the caller must stop.
std::optional<Obstacle::Showing> Obstacle::show_state(bool drawable, scene3d::Object3D *root, scene3d::Mesh *solid,
                                                      scene3d::Mesh *see_through)
{
    scene3d::Object3D *on = attachment();
    if (!on)
        return std::nullopt;
    if (state_ == QLatin1String("off") || !drawable) {
        hide();
        return std::nullopt;
    }
    const bool wireframe = state_ == QLatin1String("wireframe");
    show_under(on, root, true);
    // Exactly one of the two bodies is shown: the see-through or outline one in "wireframe", the
    // solid one in the other visible states.
    solid->setVisible(!wireframe);
    see_through->setVisible(wireframe);
    return Showing{on, state_ == QLatin1String("edit")};
}

void Obstacle::setup_body_handle(const std::vector<scene3d::Object3D *> &objects)
{
    // The factory's obstacles are shown, never picked.
    if (!user_slot())
        return;
    // Both bodies are registered, so the obstacle can be picked whichever of them is showing.
    body_handle_ = std::make_unique<scene3d::PickableHandle>(library());
    for (scene3d::Object3D *o : objects)
        body_handle_->add_object(o);
    // The press opens a drag in whatever state the obstacle is, because a click in "solid_edit" is
    // recognised by the same end_drag. Without a hit position press_point_ stays empty and the
    // body cannot be moved.
    body_handle_->down = [this](const picking::PickEvent &e) {
        begin_drag();
        press_point_.reset();
        if (e.hit_position)
            press_point_ = to_attachment(*e.hit_position);
    };
    body_handle_->move = [this](const picking::PickEvent &e) {
        if (state_ != QLatin1String("edit") || !press_point_ || !dragging())
            return;
        // The obstacle slides in the horizontal plane through the point that was grabbed.
        const scene3d::Ray ray{to_attachment(e.ray_origin), direction_to_attachment(e.ray_direction)};
        const auto hit = scene3d::ray_plane_hit(*press_point_, QVector3D(0, 0, 1), ray);
        if (!hit)
            return;
        const QVector3D delta = *hit - *press_point_;
        // Less than half a millimetre still counts as a click. Once the obstacle has moved, small
        // distances are accepted again, so that it can be brought back to where it started.
        if (delta.length() < SNAP / 2 && !moved_)
            return;
        moved_ = true;
        move_body(delta);
    };
    body_handle_->up = [this](const picking::PickEvent &e) {
        press_point_.reset();
        // Only a press that neither moved nor was cancelled is passed on as a click.
        if (end_drag(e.cancelled) == DragEnd::Still)
            emit clicked();
    };
}

void Obstacle::move_to(const Point &centre)
{
    if (!point1_ || !point2_)
        return;
    for (int a = 0; a < 3; ++a) {
        const double half = ((*point2_)[a] - (*point1_)[a]) / 2;
        (*point1_)[a] = centre[a] - half;
        (*point2_)[a] = centre[a] + half;
    }
    refresh();
}

// `delta` is the whole way since the press and is added to the values from the start of the drag.
// Adding to the current ones would count earlier movement twice.
void Obstacle::move_body(const QVector3D &delta)
{
    if (!drag_start_ || !drag_start_->point1 || !drag_start_->point2)
        return;
    const Point &a = *drag_start_->point1;
    const Point &b = *drag_start_->point2;
    Point centre;
    // The middle is what lands on whole millimetres: from 0.100 to 0.150 with a delta of 0.0124,
    // the centre 0.1374 snaps to 0.137 and the sides become 0.112 and 0.162.
    for (int i = 0; i < 3; ++i)
        centre[i] = snap((a[i] + b[i]) / 2 + delta[i]);
    move_to(centre);
}

// --- BoxObstacle ---------------------------------------------------------------------------------

QColor BoxObstacle::slot_colour(int index)
{
    static const QColor colours[] = {FACTORY_GREY,
                                     FACTORY_GREY,
                                     QColor::fromRgbF(1, 0, 0),
                                     QColor::fromRgbF(0, 1, 0),
                                     QColor::fromRgbF(0, 0, 1),
                                     QColor::fromRgbF(1, 1, 0)};
    // An index outside the six slots gets the factory grey instead of reading past the table.
    return index >= 0 && index < 6 ? colours[index] : FACTORY_GREY;
}

BoxObstacle::BoxObstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent)
    : Obstacle(base, index, std::move(scene), parent)
{
    // The mesh is a unit cube and refresh scales it to the box, so a change of size needs no new
    // mesh.
    const scene3d::MeshData unit = scene3d::box_mesh(1, 1, 1);
    root_ = std::make_unique<scene3d::Object3D>();
    solid_ = std::make_unique<scene3d::Mesh>(unit, scene3d::Material::coloured(slot_colour(index), SPECULAR));
    see_through_ = std::make_unique<scene3d::Mesh>(
        unit, scene3d::Material::coloured(slot_colour(index), SPECULAR, SEE_THROUGH));
    show_under(root_.get(), solid_.get(), false);
    show_under(root_.get(), see_through_.get(), false);
    setup_body_handle({solid_.get(), see_through_.get()});
}

BoxObstacle::~BoxObstacle()
{
    // Children are unhung before root_, and the arrows are there only if the box has been in
    // "edit".
    for (auto &a : arrows_)
        if (a)
            unhang(a->arrow.get());
    unhang(solid_.get());
    unhang(see_through_.get());
    unhang(root_.get());
}

void BoxObstacle::set_points(std::optional<Point> point1, std::optional<Point> point2)
{
    take_arm_values({point1, point2, std::nullopt});
}

void BoxObstacle::apply(const Values &values)
{
    point1_ = values.point1;
    point2_ = values.point2;
    refresh();
}

// Needs point1 below point2 on all three axes. A cleared slot, all zeros, has no extent and is not
// drawn; a NaN fails the comparison as well.
bool BoxObstacle::drawable() const
{
    if (!point1_ || !point2_)
        return false;
    for (int a = 0; a < 3; ++a)
        if (!((*point2_)[a] - (*point1_)[a] > 0))
            return false;
    return true;
}

bool BoxObstacle::shown() const
{
    return root_->parentItem() && root_->visible() && (solid_->visible() || see_through_->visible());
}

// The order matters: abandoning a moved drag redraws the box and may show it again, so the root is
// hidden afterwards.
void BoxObstacle::hide()
{
    abandon_drag();
    set_visible(root_.get(), false);
}

// Faces 0 to 2 are the x, y and z sides at point1, faces 3 to 5 those at point2. Face 4 gives axis
// 4 % 3 = 1 and is therefore the upper y side.
void BoxObstacle::make_arrows()
{
    for (int face = 0; face < FACE_COUNT; ++face) {
        auto a = std::make_unique<FaceArrow>();
        a->arrow = std::make_unique<scene3d::Arrow>(ARROW_LENGTH, scene3d::Material::coloured(HANDLE_ORANGE, SPECULAR));
        a->arrow->set_rotation(scene3d::rot_pointing_z_at(face % 3, face < 3));
        a->handle = std::make_unique<scene3d::PickableHandle>(library());
        a->handle->add_object(a->arrow.get());
        FaceArrow *raw = a.get();
        a->handle->down = [this, raw, face](const picking::PickEvent &e) {
            if (!point1_ || !point2_)
                return;
            begin_drag();
            const int axis = face % 3;
            raw->start_value = face < 3 ? (*point1_)[axis] : (*point2_)[axis];
            QVector3D origin(0, 0, 0);
            origin[axis] = float(raw->start_value);
            QVector3D direction(0, 0, 0);
            direction[axis] = 1;
            // Keeps where along the axis the pointer took hold. Later moves use the difference
            // from it, so the face does not jump to the pointer on the first move.
            raw->start_param = scene3d::axis_param_nearest_ray(
                origin, direction, {to_attachment(e.ray_origin), direction_to_attachment(e.ray_direction)});
        };
        a->handle->move = [this, raw, face](const picking::PickEvent &e) {
            if (!raw->start_param || state_ != QLatin1String("edit") || !dragging())
                return;
            const int axis = face % 3;
            QVector3D origin(0, 0, 0);
            origin[axis] = float(raw->start_value);
            QVector3D direction(0, 0, 0);
            direction[axis] = 1;
            const auto t = scene3d::axis_param_nearest_ray(
                origin, direction, {to_attachment(e.ray_origin), direction_to_attachment(e.ray_direction)});
            if (!t)
                return;
            moved_ = true;
            // With the face at 0.150, a grab at parameter 0.020 and the pointer now at 0.0334, the
            // new value is 0.1634, snapped to 0.163.
            move_face(face, snap(raw->start_value + (*t - *raw->start_param)));
        };
        a->handle->up = [this, raw](const picking::PickEvent &e) {
            raw->start_param.reset();
            end_drag(e.cancelled);
        };
        arrows_[size_t(face)] = std::move(a);
    }
}

// A face stops MIN_GAP short of the opposite one, so dragging cannot turn the box inside out. A
// value that is not finite is dropped.
void BoxObstacle::move_face(int face, double value)
{
    if (!point1_ || !point2_ || face < 0 || face >= FACE_COUNT || !std::isfinite(value))
        return;
    const int axis = face % 3;
    if (face < 3)
        (*point1_)[axis] = std::min(value, (*point2_)[axis] - MIN_GAP);
    else
        (*point2_)[axis] = std::max(value, (*point1_)[axis] + MIN_GAP);
    refresh();
}

void BoxObstacle::refresh()
{
    const std::optional<Showing> showing = show_state(drawable(), root_.get(), solid_.get(), see_through_.get());
    if (!showing)
        return;
    const bool edit = showing->edit;
    // The six arrows are made together on the first "edit", so the first one stands for all.
    if (edit && !arrows_[0])
        make_arrows();
    const Point &p1 = *point1_;
    const Point &p2 = *point2_;
    const Point centre{(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2};
    // Corners (0.1, 0.1, 0) and (0.15, 0.15, 0.05) put the unit cube at (0.125, 0.125, 0.025) with
    // a scale of 0.05 on each axis.
    for (scene3d::Mesh *m : {solid_.get(), see_through_.get()}) {
        m->set_position(centre);
        m->set_scale(p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]);
    }
    // Each arrow sits in the middle of its face. Outside "edit" the arrows are still placed but
    // hidden.
    for (int face = 0; face < FACE_COUNT; ++face) {
        if (!arrows_[size_t(face)])
            continue;
        scene3d::Arrow *arrow = arrows_[size_t(face)]->arrow.get();
        Point at = centre;
        at[face % 3] = face < 3 ? p1[face % 3] : p2[face % 3];
        arrow->set_position(at);
        show_under(root_.get(), arrow, edit);
    }
}

QCoro::Task<bool> BoxObstacle::write()
{
    // With a point missing nothing is sent, and false makes write_drag treat it as a refused
    // write.
    if (!base_ || !point1_ || !point2_)
        co_return false;
    const bool ok = co_await base_->set_box_obstacle(index_, mm(*point1_), mm(*point2_));
    co_return ok;
}

// --- CylinderObstacle ----------------------------------------------------------------------------

QColor CylinderObstacle::slot_colour(int index)
{
    static const QColor colours[] = {FACTORY_GREY,
                                     FACTORY_GREY,
                                     QColor::fromRgbF(1, 0, 1),
                                     QColor::fromRgbF(0, 1, 1),
                                     QColor::fromRgbF(1, 0.5, 0),
                                     QColor::fromRgbF(0, 0.5, 1)};
    return index >= 0 && index < 6 ? colours[index] : FACTORY_GREY;
}

CylinderObstacle::CylinderObstacle(ObstacleBase *base, int index, SceneAccess scene, QObject *parent)
    : Obstacle(base, index, std::move(scene), parent)
{
    body_ = std::make_unique<scene3d::Object3D>();
    const auto material = scene3d::Material::coloured(slot_colour(index), SPECULAR);
    // The unit cylinder has a radius of 0.5, so refresh scales it by twice the wanted radius.
    solid_ = std::make_unique<scene3d::Mesh>(scene3d::cylinder_mesh(0.5f, 1.0f), material);
    lines_ = std::make_unique<scene3d::Mesh>(cylinder_outline(), material);
    show_under(body_.get(), solid_.get(), false);
    show_under(body_.get(), lines_.get(), false);
    setup_body_handle({solid_.get(), lines_.get()});
}

CylinderObstacle::~CylinderObstacle()
{
    for (auto &g : end_gizmos_)
        unhang(g.get());
    unhang(solid_.get());
    unhang(lines_.get());
    unhang(radius_arrow_.get());
    unhang(body_.get());
}

void CylinderObstacle::set_values(std::optional<Point> point1, std::optional<Point> point2,
                                  std::optional<double> radius)
{
    take_arm_values({point1, point2, radius});
}

void CylinderObstacle::apply(const Values &values)
{
    point1_ = values.point1;
    point2_ = values.point2;
    radius_ = values.radius;
    refresh();
}

double CylinderObstacle::axis_length() const
{
    if (!point1_ || !point2_)
        return 0;
    const Point &a = *point1_;
    const Point &b = *point2_;
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}

// Coinciding ends or a radius of zero give nothing to draw, which also covers a cleared slot of
// seven zeros.
bool CylinderObstacle::drawable() const
{
    return point1_ && point2_ && radius_ && *radius_ > 0 && axis_length() > 0;
}

bool CylinderObstacle::shown() const
{
    return body_->parentItem() && body_->visible();
}

void CylinderObstacle::hide()
{
    abandon_drag();
    set_visible(body_.get(), false);
    // The end gizmos hang on the attachment object and not on body_, so hiding the body does not
    // hide them. The radius arrow does hang on body_ and goes with it.
    for (auto &g : end_gizmos_)
        set_visible(g.get(), false);
}

void CylinderObstacle::make_handles()
{
    for (int end = 0; end < 2; ++end) {
        auto gizmo = std::make_unique<scene3d::MoveableAxis>(library(), nullptr, false, true, ARROW_LENGTH);
        // The gizmo does its own picking and reports through callbacks, which are tied here to the
        // same begin_drag and end_drag as the other handles.
        gizmo->set_touch_callback([this] { begin_drag(); });
        gizmo->set_pose_callback([this, end](const scene3d::Angles &position, const scene3d::Angles &) {
            if (state_ != QLatin1String("edit") || !dragging())
                return;
            moved_ = true;
            move_end(end, position);
        });
        // Let go, the gizmo goes back to the end point, wherever the drag left it.
        gizmo->set_release_callback([this] {
            // The drag is closed before the redraw, so refresh places the gizmo by the values that
            // are left in force.
            end_drag(false);
            refresh();
        });
        gizmo->set_cancel_callback([this] {
            end_drag(true);
            refresh();
        });
        end_gizmos_[size_t(end)] = std::move(gizmo);
    }
    radius_arrow_ = std::make_unique<scene3d::Arrow>(ARROW_LENGTH, scene3d::Material::coloured(HANDLE_ORANGE, SPECULAR));
    radius_arrow_->set_rotation(scene3d::rot_pointing_z_at(0, false));
    radius_handle_ = std::make_unique<scene3d::PickableHandle>(library());
    radius_handle_->add_object(radius_arrow_.get());
    // The arrow moves along the body's own x axis, which tilts with the cylinder. The axis is
    // therefore taken to scene coordinates and compared there with the pointer's ray as it comes.
    const auto axis_of_arrow = [this](const picking::PickEvent &e) -> std::optional<double> {
        const QVector3D origin = body_->mapPositionToScene(QVector3D(0, 0, 0));
        const QVector3D direction = body_->mapDirectionToScene(QVector3D(1, 0, 0));
        return scene3d::axis_param_nearest_ray(origin, direction, scene3d::ray_of(e));
    };
    radius_handle_->down = [this, axis_of_arrow](const picking::PickEvent &e) {
        begin_drag();
        radius_start_param_ = axis_of_arrow(e);
        radius_start_ = radius_.value_or(MIN_RADIUS);
    };
    radius_handle_->move = [this, axis_of_arrow](const picking::PickEvent &e) {
        if (!radius_start_param_ || state_ != QLatin1String("edit") || !dragging())
            return;
        const auto t = axis_of_arrow(e);
        if (!t)
            return;
        moved_ = true;
        // The radius grows by the way the pointer has gone along the axis since the press: 0.050
        // plus 0.0124 is 0.0624, snapped to 0.062.
        set_radius_from_arrow(snap(radius_start_ + (*t - *radius_start_param_)));
    };
    radius_handle_->up = [this](const picking::PickEvent &e) {
        radius_start_param_.reset();
        end_drag(e.cancelled);
    };
}

// Only the dragged end moves, so the length and the tilt change together while the other end
// stays.
void CylinderObstacle::move_end(int end, const Point &position)
{
    if (end < 0 || end > 1)
        return;
    (end == 0 ? point1_ : point2_) = position;
    refresh();
}

void CylinderObstacle::set_radius_from_arrow(double value)
{
    if (!std::isfinite(value))
        return;
    // Pulling the arrow past the axis would give a negative radius: 0.05 with a pull of -0.2 is
    // -0.15 and becomes MIN_RADIUS.
    radius_ = std::max(MIN_RADIUS, value);
    refresh();
}

void CylinderObstacle::refresh()
{
    const std::optional<Showing> showing = show_state(drawable(), body_.get(), solid_.get(), lines_.get());
    if (!showing)
        return;
    scene3d::Object3D *on = showing->on;
    const bool edit = showing->edit;
    // The radius arrow is the first handle made after the two gizmos, and make_handles makes them
    // all in one go, so its presence stands for the whole set.
    if (edit && !radius_arrow_)
        make_handles();
    const Point &p1 = *point1_;
    const Point &p2 = *point2_;
    const Point c{(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2};
    // The vector from point1 to the centre gives the axis direction: phi tilts the body away from
    // z and theta turns the tilt towards the right side in x and y. For ends (0.2, 0.2, 0.1) and
    // (0.2, 0.2, 0), dz is -0.05, so phi is -180 degrees and theta 0: the body stands on its head,
    // with its +z pointing at point2.
    const double dx = c[0] - p1[0], dy = c[1] - p1[1], dz = c[2] - p1[2];
    const double phi = -std::atan2(std::sqrt(dx * dx + dy * dy), dz);
    const double theta = -std::atan2(dx, dy);
    const double length = axis_length();
    body_->set_position(c);
    body_->set_rotation_rpy(phi * 180 / M_PI, 0, theta * 180 / M_PI);
    for (scene3d::Mesh *m : {solid_.get(), lines_.get()})
        m->set_scale(2 * *radius_, 2 * *radius_, length);
    if (radius_arrow_) {
        // Body coordinates: on the surface along x, at the end where point1 is, because the body's
        // z runs from point1 to point2.
        radius_arrow_->set_position(*radius_, 0, -length / 2);
        show_under(body_.get(), radius_arrow_.get(), edit);
    }
    for (int end = 0; end < 2; ++end) {
        scene3d::MoveableAxis *g = end_gizmos_[size_t(end)].get();
        if (!g)
            continue;
        // A gizmo being dragged is where the pointer put it already.
        if (!g->grabbed())
            g->set_position(end == 0 ? p1 : p2);
        // Hung on the attachment object, the gizmo shares the frame of the points and does not
        // tilt with the body.
        show_under(on, g, edit);
    }
}

QCoro::Task<bool> CylinderObstacle::write()
{
    if (!base_ || !point1_ || !point2_ || !radius_)
        co_return false;
    // Metres become millimetres for the radius as for the points: 0.05 is sent as 50.
    const bool ok = co_await base_->set_cylinder_obstacle(index_, mm(*point1_), mm(*point2_), *radius_ * 1000);
    co_return ok;
}

} // namespace obstacle_visualisation
