#pragma once
// The 3D mouse picture of the controller setup, seen from above: the base with its puck and its
// two buttons, and one mask per part that the picture lights (all the same size, so they lie
// exactly over the drawing). The puck's four sides light as it is pushed forward, back, right or
// left; the arrows beside the base as it is pulled up or pressed down.
#include <QString>

namespace spacemouse_drawing {

inline constexpr int WIDTH = 600;
inline constexpr int HEIGHT = 400;

// Writes spacemouse.png and <layer>.png for every part into `folder`; false when one could not be written.
bool draw_spacemouse(const QString &folder);

} // namespace spacemouse_drawing
