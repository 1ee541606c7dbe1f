/*
 * Gives a Qt Quick 3D node a pose in doubles, with layer angles in degrees, and applies materials
 * to the whole tree of meshes below it. The pose setters ignore a call with any value that is not
 * finite. The rotation setters share a small cache that rot() reads: angles are kept as given,
 * while a matrix or turn is converted only when asked for. Changes of parent also refresh the pick
 * state of the moved child.
 */
#include "object3d.h"

#include "mesh.h"

#include "visualisation/picking/pick_handler.h"

#include <cmath>
#include <functional>
#include <initializer_list>

namespace scene3d {

namespace {

// Every mesh at or under `node`, depth first.
void each_mesh(const QQuick3DObject *node, const std::function<void(Mesh &)> &f)
{
    // The node itself comes before its children. The const_cast lets const callers such as
    // get_material share this walk with those that change the meshes.
    if (auto *mesh = qobject_cast<Mesh *>(const_cast<QQuick3DObject *>(node)))
        f(*mesh);
    for (auto *child : node->childItems())
        each_mesh(child, f);
}

// A value that is not a number (a corrupt packet, a division by zero upstream) would make the
// object vanish from the scene: the object keeps its last good pose instead.
bool all_finite(std::initializer_list<double> values)
{
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

} // namespace

Object3D::Object3D(QQuick3DNode *parent) : QQuick3DNode(parent) {}

void Object3D::add(QQuick3DNode *child)
{
    if (!child || child == this)
        return;
    child->setParentItem(this);
    // Must follow the change of parent, so that the refresh sees the child's new place in the
    // tree.
    picking::refresh_pickable(child);
}

void Object3D::remove_object(QQuick3DNode *child)
{
    // Only a direct child is taken off. It is detached, not deleted.
    if (!child || child->parentItem() != this)
        return;
    child->setParentItem(nullptr);
    picking::refresh_pickable(child);
}

// Direct children only, and nodes that are not an Object3D are left out.
QList<Object3D *> Object3D::children() const
{
    QList<Object3D *> out;
    for (auto *child : childItems()) {
        if (auto *object = qobject_cast<Object3D *>(child))
            out.append(object);
    }
    return out;
}

Object3D *Object3D::parent_object() const { return qobject_cast<Object3D *>(parentItem()); }

Angles Object3D::pos() const
{
    const auto p = position();
    return {p.x(), p.y(), p.z()};
}

void Object3D::set_position(double x, double y, double z)
{
    if (!all_finite({x, y, z}))
        return;
    setPosition(QVector3D(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

Angles Object3D::rot() const
{
    // At most one of the two is pending, because each rotation setter clears what the others left.
    // The result is stored, so reading again costs no conversion.
    if (unread_rotation_) {
        rot_ = rot_from_matrix(*unread_rotation_);
        unread_rotation_.reset();
    } else if (unread_turn_) {
        rot_ = rot_from_matrix(unread_turn_->toRotationMatrix());
        unread_turn_.reset();
    }
    return rot_;
}

void Object3D::set_rotation(double x, double y, double z)
{
    if (!all_finite({x, y, z}))
        return;
    // A matrix or turn left pending would overwrite these angles at the next rot(). The angles are
    // stored as given, so 370 reads back as 370, not 10.
    unread_rotation_.reset();
    unread_turn_.reset();
    rot_ = {x, y, z};
    setRotation(quaternion_from_matrix(matrix_from_rot(rot_)));
}

void Object3D::set_rotation_rpy(double roll, double pitch, double yaw)
{
    if (!all_finite({roll, pitch, yaw}))
        return;
    // Roll, pitch and yaw are not stored as the layer's angles. They go through the matrix, and
    // rot() works the angles out from that.
    set_rotation_matrix(matrix_from_rpy({roll, pitch, yaw}));
}

void Object3D::set_rotation_matrix(const Eigen::Matrix3d &r)
{
    if (!r.allFinite())
        return;
    unread_turn_.reset();
    // Kept in double precision, so the angles are not read back from the node's float quaternion.
    unread_rotation_ = r;
    setRotation(quaternion_from_matrix(r));
}

void Object3D::set_rotation_turn(const Eigen::AngleAxisd &turn)
{
    if (!std::isfinite(turn.angle()) || !turn.axis().allFinite())
        return;
    unread_rotation_.reset();
    // The quaternion is built straight from the turn, so a caller that sets it often and does not
    // read rot() pays for no matrix or angles.
    unread_turn_ = turn;
    Eigen::Quaterniond q(turn);
    q.normalize();
    setRotation(QQuaternion(float(q.w()), float(q.x()), float(q.y()), float(q.z())));
}

Angles Object3D::scale3() const
{
    const auto s = scale();
    return {s.x(), s.y(), s.z()};
}

void Object3D::set_scale(double x, double y, double z)
{
    if (!all_finite({x, y, z}))
        return;
    setScale(QVector3D(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

int Object3D::color_id() const { return picking::own_pick_id(this); }

void Object3D::set_color_id(int id)
{
    const int before = color_id();
    picking::set_pick_id(this, id);
    // Compares the id read back before and after, so setting the same id again emits nothing.
    if (color_id() != before)
        emit color_id_changed();
}

std::optional<Material> Object3D::get_material() const
{
    std::optional<Material> found;
    each_mesh(this, [&](Mesh &m) {
        // The first mesh in depth-first order decides, and the walk still visits the rest. With no
        // mesh at or below this object the result is empty.
        if (!found)
            found = m.material();
    });
    return found;
}

void Object3D::set_material(const Material &material)
{
    // Reaches meshes of nested objects too, so a material set earlier on a child is replaced.
    each_mesh(this, [&](Mesh &m) { m.set_own_material(material); });
}

void Object3D::lighten_temporarily(double amount)
{
    each_mesh(this, [&](Mesh &m) { m.show_lightened(amount); });
}

void Object3D::reset_material()
{
    // Walks the tree as it is now: a mesh moved elsewhere since lighten_temporarily is not
    // reached.
    each_mesh(this, [](Mesh &m) { m.show_own_material(); });
}

} // namespace scene3d
