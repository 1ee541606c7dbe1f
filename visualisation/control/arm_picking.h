#pragma once
// The arm models' one way into the 3D view's picker: take an id, mark a model with it, answer for
// it, give it back. Without a picker (no 3D view, or tests of the model alone) ids are 0 and
// nothing answers.
#include "visualisation/picking/pick_handler.h"

class QObject;

namespace arm_picking {

// A fresh id, or picking::NO_PICK_ID without a picker.
int take_id();
void mark(QObject *node, int id);
void answer(int id, picking::PickHandler *handler);
// Gives the id back; the picker drops a grab of it without calling the handler again.
void release(int id);

} // namespace arm_picking
