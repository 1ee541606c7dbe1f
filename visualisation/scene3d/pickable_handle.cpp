#include "pickable_handle.h"

namespace scene3d {

namespace {

constexpr double HOVER_LIGHTEN = 0.35;
constexpr double GRAB_LIGHTEN = 0.6;

} // namespace

PickableHandle::PickableHandle(PickRegistry *registry) : registry_(registry)
{
    if (registry_) {
        id_ = registry_->get_available_id();
        registry_->register_handler(id_, this);
    }
}

PickableHandle::~PickableHandle()
{
    if (registry_ && id_ >= 0)
        registry_->unregister(id_);
}

void PickableHandle::add_object(Object3D *object)
{
    object->set_color_id(id_);
    objects_.emplace_back(object);
}

void PickableHandle::on_touch_down(const PointerEvent &event)
{
    // Only the left button (or a touch) grabs; a second touch while grabbed is not a new grab.
    if (grabbed_ || (event.button != Qt::LeftButton && event.button != Qt::NoButton))
        return;
    grabbed_ = true;
    show_state();
    if (down)
        down(event);
}

void PickableHandle::on_touch_move(const PointerEvent &event)
{
    if (grabbed_ && move)
        move(event);
}

void PickableHandle::on_touch_up(const PointerEvent &event)
{
    if (!grabbed_)
        return;
    grabbed_ = false;
    show_state();
    if (up)
        up(event);
}

void PickableHandle::on_hover(bool on, const Ray &)
{
    hovered_ = on;
    show_state();
}

void PickableHandle::show_state()
{
    for (const auto &object : objects_) {
        if (!object)
            continue;
        if (grabbed_)
            object->lighten_temporarily(GRAB_LIGHTEN);
        else if (hovered_)
            object->lighten_temporarily(HOVER_LIGHTEN);
        else
            object->reset_material();
    }
}

} // namespace scene3d
