#pragma once
// The gamepad picture of the controller setup: the pad's drawing and one mask per part that the
// picture lights (all the same size, so they lie exactly over the drawing).
#include <QString>
#include <QStringList>

namespace gamepad_drawing {

inline constexpr int WIDTH = 600;
inline constexpr int HEIGHT = 400;

// The parts, as the picture's layers are named.
const QStringList &layer_names();

// Writes gamepad.png and <layer>.png for every part into `folder`; false when one could not be written.
bool draw_gamepad(const QString &folder);

} // namespace gamepad_drawing
