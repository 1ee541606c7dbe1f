/*
 * Turns the picker's touch and hover calls into a single grab, reported through the down, move and
 * up callbacks. The grabbed and hovered flags hold the state, and show_state() updates the
 * objects' brightness whenever one is set.
 */
#include "pickable_handle.h"

namespace scene3d {

namespace {

constexpr double HOVER_LIGHTEN = 0.35;
constexpr double GRAB_LIGHTEN = 0.6;

} // namespace

PickableHandle::PickableHandle(ObjectLibrary *library) : library_(library)
{
    if (library_) {
        id_ = library_->get_available_id();
        library_->register_handler(id_, this);
    }
}

PickableHandle::~PickableHandle()
{
    if (library_ && id_ != picking::NO_PICK_ID)
        library_->unregister(id_);
}

void PickableHandle::add_object(Object3D *object)
{
    // An object added during a grab keeps its own look until the next state change.
    object->set_color_id(id_);
    objects_.emplace_back(object);
}

void PickableHandle::on_touch_down(const picking::PickEvent &event)
{
    // Only the left button (or a touch) grabs; a second touch while grabbed is not a new grab.
    if (grabbed_ || (event.button != Qt::LeftButton && event.button != Qt::NoButton))
        return;
    grabbed_ = true;
    show_state();
    if (down)
        down(event);
}

void PickableHandle::on_touch_move(const picking::PickEvent &event)
{
    if (grabbed_ && move)
        move(event);
}

void PickableHandle::on_touch_up(const picking::PickEvent &event)
{
    if (!grabbed_)
        return;
    // Cleared before up runs, so a callback asking grabbed() already gets false.
    grabbed_ = false;
    show_state();
    if (up)
        up(event);
}

void PickableHandle::on_hover_on(const picking::PickEvent &)
{
    hovered_ = true;
    show_state();
}

void PickableHandle::on_hover_off()
{
    hovered_ = false;
    show_state();
}

void PickableHandle::show_state()
{
    for (const auto &object : objects_) {
        if (!object)
            continue;
        // Grab outranks hover: a pointer leaving mid-drag keeps 0.6, and a release while still
        // hovered drops to 0.35.
        if (grabbed_)
            object->lighten_temporarily(GRAB_LIGHTEN);
        else if (hovered_)
            object->lighten_temporarily(HOVER_LIGHTEN);
        else
            object->reset_material();
    }
}

} // namespace scene3d
