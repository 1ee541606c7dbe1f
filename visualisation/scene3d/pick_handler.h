#pragma once
// What a picker hands to the object under the pointer. A viewport turns the pointer into a ray in
// scene coordinates (metres), finds the hit model's colour id and calls the handler registered for
// it. After a touch-down the handler holds the grab: moves and the touch-up go to it until the
// touch ends, and a grab the toolkit cancels (focus lost, touch cancelled) still ends in a touch-up.
#include <QVector3D>

#include <Qt>

namespace scene3d {

struct Ray {
    QVector3D origin;
    QVector3D direction; // need not be normalised; zero means no ray
};

struct PointerEvent {
    Ray ray;
    Qt::MouseButton button = Qt::LeftButton; // Qt::NoButton for a touch
    bool cancelled = false;                  // a touch-up the toolkit forced
};

class PickHandler {
public:
    virtual ~PickHandler() = default;
    virtual void on_touch_down(const PointerEvent &event) { (void)event; }
    virtual void on_touch_move(const PointerEvent &event) { (void)event; }
    virtual void on_touch_up(const PointerEvent &event) { (void)event; }
    virtual void on_hover(bool on, const Ray &ray)
    {
        (void)on;
        (void)ray;
    }
};

// The shared registry of colour ids a picker answers from. Gizmos and bars take their ids from it
// and give them back when they go.
class PickRegistry {
public:
    virtual ~PickRegistry() = default;
    virtual int get_available_id() = 0;
    // `register` is a C++ keyword; this is the registry's register(id, handler).
    virtual void register_handler(int id, PickHandler *handler) = 0;
    virtual void unregister(int id) = 0;
};

} // namespace scene3d
