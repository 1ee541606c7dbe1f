/*
 * Turns pointer events on the gizmo's arrows and rings into moves and turns of the gizmo itself.
 * The constructor ties each handle to begin, follow and end, with its axis and kind. A press
 * stores the pose and the pointer's place in one Drag shared by all handles, and each later move
 * is worked out from that stored start, so rounding does not build up from move to move. The pose
 * callback runs after each applied move, and the touch, release or cancel callback at the ends of
 * the drag.
 */
#include "moveable_axis.h"

#include "arrow.h"
#include "gizmo_math.h"
#include "mesh.h"

#include <Eigen/Geometry>

#include <numbers>

namespace scene3d {

namespace {

// Shares of the arrow length. At a length of 0.1 the ring's middle radius is 0.07 and its width
// 0.008, so it runs from 0.066 to 0.074.
constexpr double RING_RADIUS_SHARE = 0.7;
constexpr double RING_WIDTH_SHARE = 0.08;
constexpr double ARROW_SPECULAR = 0.3;

QVector3D unit_axis(int axis) { return {axis == 0 ? 1.f : 0.f, axis == 1 ? 1.f : 0.f, axis == 2 ? 1.f : 0.f}; }

} // namespace

MoveableAxis::MoveableAxis(ObjectLibrary *library, QQuick3DNode *parent, bool rotation_handles, bool double_sided, double length)
    : Object3D(parent)
{
    for (int axis = 0; axis < 3; ++axis) {
        const auto material = Material::coloured(axis_colour(axis), ARROW_SPECULAR);
        auto &handle = arrows_[axis];
        handle = std::make_unique<PickableHandle>(library);
        // Both arrows of an axis go to one handle. The drag does not know which was grabbed, and
        // need not: it follows the pointer along the same line.
        for (bool negative : {false, true}) {
            if (negative && !double_sided)
                continue;
            auto *arrow = new Arrow(length, material, this);
            arrow->set_rotation(rot_pointing_z_at(axis, negative));
            handle->add_object(arrow);
        }
        // The handlers capture `this`, which holds because the gizmo owns the handles. The axis is
        // captured by value, since the loop variable changes.
        handle->down = [this, axis](const picking::PickEvent &e) { begin(axis, false, e); };
        handle->move = [this, axis](const picking::PickEvent &e) { follow(axis, false, e); };
        handle->up = [this, axis](const picking::PickEvent &e) { end(axis, false, e.cancelled); };

        if (!rotation_handles)
            continue;
        const auto r = static_cast<float>(length * RING_RADIUS_SHARE), w = static_cast<float>(length * RING_WIDTH_SHARE);
        auto *ring = new Mesh(ring_mesh(r - w / 2, r + w / 2, 0, 360, 64), material, this);
        // The ring lies in the plane normal to its axis: turn its Z onto the axis.
        ring->set_rotation(rot_pointing_z_at(axis, false));
        rings_[axis] = ring;
        auto &turn = ring_handles_[axis];
        turn = std::make_unique<PickableHandle>(library);
        turn->add_object(ring);
        turn->down = [this, axis](const picking::PickEvent &e) { begin(axis, true, e); };
        turn->move = [this, axis](const picking::PickEvent &e) { follow(axis, true, e); };
        turn->up = [this, axis](const picking::PickEvent &e) { end(axis, true, e.cancelled); };
    }
}

MoveableAxis::~MoveableAxis() = default;

PickableHandle *MoveableAxis::handle(int axis, bool turn) const
{
    if (axis < 0 || axis > 2)
        return nullptr;
    return turn ? ring_handles_[axis].get() : arrows_[axis].get();
}

void MoveableAxis::begin(int axis, bool turn, const picking::PickEvent &event)
{
    // The first grab wins: a second handle pressed meanwhile leaves the running drag as it is.
    if (drag_)
        return;
    Drag d;
    d.axis = axis;
    d.turn = turn;
    // The centre and direction are in the scene, like the pointer's ray, while the start position
    // and rotation are in the parent's frame, where the pose is set.
    d.centre = scenePosition();
    d.direction = mapDirectionToScene(unit_axis(axis)).normalized();
    d.start_position = position();
    const auto q = rotation();
    // Eigen's constructor takes the scalar part first.
    d.start_rotation = Eigen::Quaterniond(q.scalar(), q.x(), q.y(), q.z()).toRotationMatrix();
    if (turn)
        d.start_hit = ray_plane_hit(d.centre, d.direction, ray_of(event));
    else
        d.start_param = axis_param_nearest_ray(d.centre, d.direction, ray_of(event));
    drag_ = d;
    grabbed_ = true;
    emit grabbed_changed();
    if (touch_callback_)
        touch_callback_();
}

bool MoveableAxis::dragging(int axis, bool turn) const { return drag_ && drag_->axis == axis && drag_->turn == turn; }

void MoveableAxis::follow(int axis, bool turn, const picking::PickEvent &event)
{
    if (!dragging(axis, turn))
        return;
    auto &d = *drag_;
    if (!d.turn) {
        // Parallel to the axis: no point of it is nearer than another, so nothing moves.
        const auto t = axis_param_nearest_ray(d.centre, d.direction, ray_of(event));
        if (!t)
            return;
        // The press gave no point on the axis, so the first move that does becomes the start, and
        // the gizmo does not jump.
        if (!d.start_param) {
            d.start_param = t;
            return;
        }
        // Mapping both points and subtracting cancels the parent's position and leaves its turn
        // and scale. Under a parent turned 90° about z, a scene shift of 0.3 along y becomes 0.3
        // along the parent's x.
        const auto moved = to_parent(d.centre + d.direction * static_cast<float>(*t - *d.start_param)) - to_parent(d.centre);
        const auto at = d.start_position + moved;
        set_position(at.x(), at.y(), at.z());
    } else {
        const auto hit = ray_plane_hit(d.centre, d.direction, ray_of(event));
        if (!hit)
            return;
        if (!d.start_hit) {
            d.start_hit = hit;
            return;
        }
        const auto angle = signed_angle_deg(*d.start_hit - d.centre, *hit - d.centre, d.direction);
        if (!angle)
            return;
        const Eigen::Vector3d local = Eigen::Vector3d::Unit(d.axis);
        // Multiplying on the right turns about the gizmo's own axis as it stood at the grab. On
        // the left it would turn about the parent's axis.
        set_rotation_matrix(d.start_rotation * Eigen::AngleAxisd(*angle * std::numbers::pi / 180.0, local).toRotationMatrix());
    }
    if (pose_callback_)
        pose_callback_(pos(), rot());
}

void MoveableAxis::end(int axis, bool turn, bool cancelled)
{
    if (!dragging(axis, turn))
        return;
    // Cleared before the signal and callbacks, so code they run finds no drag and may start or
    // drop one, and a second release does nothing.
    drag_.reset();
    grabbed_ = false;
    emit grabbed_changed();
    if (cancelled && cancel_callback_)
        cancel_callback_();
    else if (release_callback_)
        release_callback_();
}

void MoveableAxis::drop_drag()
{
    if (!drag_)
        return;
    // Later moves and the release from the old handle then fail the check in dragging(), until a
    // new press.
    drag_.reset();
    grabbed_ = false;
    emit grabbed_changed();
}

QVector3D MoveableAxis::to_parent(const QVector3D &scene_point) const
{
    const auto *parent = parentNode();
    // Without a parent, the parent's frame is the scene.
    return parent ? parent->mapPositionFromScene(scene_point) : scene_point;
}

} // namespace scene3d
