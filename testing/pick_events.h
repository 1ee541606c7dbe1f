#pragma once
// Pointer events as a viewport's picker hands them to a pickable object, for tests of the 3D
// layer without a view.
#include "visualisation/picking/pick_handler.h"

#include <QtQuick3D/private/qquick3dnode_p.h>

inline picking::PickEvent pointer_ray(QVector3D origin, QVector3D direction, Qt::MouseButton button = Qt::LeftButton,
                                      bool cancelled = false)
{
    picking::PickEvent e;
    e.ray_origin = origin;
    e.ray_direction = direction;
    e.button = button;
    e.cancelled = cancelled;
    return e;
}

// A ray straight down onto the point (x, y, z) of the scene, from above.
inline picking::PickEvent pointer_above(float x, float y, float z = 0, Qt::MouseButton button = Qt::LeftButton)
{
    return pointer_ray(QVector3D(x, y, z + 5), QVector3D(0, 0, -1), button);
}

// The touch-up of a grab the toolkit took away.
inline picking::PickEvent cancelled_touch()
{
    picking::PickEvent e;
    e.cancelled = true;
    return e;
}

// A ray meeting the y axis of `node` at `along` metres from its origin, from the side (a press on
// or a move along a gizmo's y arrow).
inline picking::PickEvent ray_onto_y(const QQuick3DNode &node, float along)
{
    const QVector3D at = node.mapPositionToScene({0, along, 0});
    const QVector3D axis = (node.mapPositionToScene({0, 1, 0}) - node.mapPositionToScene({0, 0, 0})).normalized();
    QVector3D side = QVector3D::crossProduct(axis, {0, 0, 1});
    if (side.length() < 0.1f)
        side = QVector3D::crossProduct(axis, {1, 0, 0});
    side.normalize();
    return pointer_ray(at + side, -side);
}
