#pragma once
// Pointer events as a viewport's picker hands them to a pickable object, for tests of the 3D
// layer without a view.
#include "visualisation/picking/pick_handler.h"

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
