/*
 * Connects arm models to the ObjectLibrary, looking the library up again at each call that needs
 * it, so the calls do nothing useful but no harm while none exists.
 */
#include "visualisation/control/arm_picking.h"

#include "visualisation/picking/object_library.h"

namespace arm_picking {

int take_id()
{
    ObjectLibrary *library = ObjectLibrary::instance();
    return library ? library->get_available_id() : picking::NO_PICK_ID;
}

void mark(QObject *node, int id)
{
    if (id == picking::NO_PICK_ID)
        return;
    picking::set_pick_id(node, id);
}

// The handler is passed as a plain pointer, so its owner calls release before destroying it.
void answer(int id, picking::PickHandler *handler)
{
    if (ObjectLibrary *library = ObjectLibrary::instance(); library && id != picking::NO_PICK_ID)
        library->register_handler(id, handler);
}

void release(int id)
{
    if (ObjectLibrary *library = ObjectLibrary::instance(); library && id != picking::NO_PICK_ID)
        library->unregister(id);
}

} // namespace arm_picking
