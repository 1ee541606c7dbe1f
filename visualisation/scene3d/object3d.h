#pragma once
// A node of the shared 3D scene. Positions are metres; angles degrees.
//
// Ownership: the creator owns an object (the parent given to its constructor, or a unique_ptr).
// add() and remove_object() only hang it in the scene and take it out again; they never change
// its owner, so a gizmo can be taken off and hung on again, and an object held by a unique_ptr is
// never deleted twice.
//
// Setters ignore values that are not finite: the object keeps its last good pose.
//
// Rotations are set as a quaternion built with Eigen, never through Quick 3D's eulerRotation,
// whose order is neither of the two the station uses (see rotation.h).
#include "material.h"
#include "rotation.h"

#include <QtQuick3D/private/qquick3dnode_p.h>

#include <QList>

#include <array>
#include <optional>

namespace scene3d {

class Mesh;

class Object3D : public QQuick3DNode {
    Q_OBJECT
    // The pick id this object and every object under it answers to; picking::NO_PICK_ID for none.
    Q_PROPERTY(int color_id READ color_id WRITE set_color_id NOTIFY color_id_changed)
public:
    explicit Object3D(QQuick3DNode *parent = nullptr);

    void add(QQuick3DNode *child);
    void add_object(QQuick3DNode *child) { add(child); }
    void remove_object(QQuick3DNode *child);
    QList<Object3D *> children() const;
    // The object this one hangs under (QObject::parent is the owner, which may differ).
    Object3D *parent_object() const;

    Angles pos() const;
    void set_position(double x, double y, double z);
    void set_position(const Angles &xyz) { set_position(xyz[0], xyz[1], xyz[2]); }

    // The layer's angles: about x, then the turned y, then the turned z (R = Rx·Ry·Rz).
    Angles rot() const;
    void set_rotation(double x, double y, double z);
    void set_rotation(const Angles &xyz) { set_rotation(xyz[0], xyz[1], xyz[2]); }
    // Roll, pitch, yaw, extrinsic x-y-z (R = Rz·Ry·Rx); rot() then gives the equal layer angles.
    void set_rotation_rpy(double roll, double pitch, double yaw);
    void set_rotation_matrix(const Eigen::Matrix3d &r);
    // The same as a turn about a unit axis (a model joint's): no matrix is made for it unless its
    // angles are asked for.
    void set_rotation_turn(const Eigen::AngleAxisd &turn);

    Angles scale3() const;
    void set_scale(double x, double y, double z);

    // The pick mark of the view's pickers (picking::set_pick_id): a model under this object that a
    // picker hits finds its handler through it. An id below 1 takes the mark away.
    int color_id() const;
    void set_color_id(int id);

    // Materials of the meshes in this subtree.
    std::optional<Material> get_material() const;
    void set_material(const Material &material);
    // Shows every mesh lighter until reset_material().
    void lighten_temporarily(double amount);
    void reset_material();

signals:
    void color_id_changed();

private:
    mutable Angles rot_{0, 0, 0};
    // A rotation set as a matrix gets its angles only when they are asked for: a joint's model
    // turns at every reply of its board, and nobody reads its angles in between.
    mutable std::optional<Eigen::Matrix3d> unread_rotation_;
    mutable std::optional<Eigen::AngleAxisd> unread_turn_;
};

} // namespace scene3d
