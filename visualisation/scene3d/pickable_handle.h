#pragma once
// One draggable part of a gizmo or bar: the objects drawn for it answer to one colour id taken
// from the registry (and given back when the handle goes); the pointer's touch-down, moves and
// touch-up reach the callbacks, hover shows the part lighter. A cancelled grab ends like a release.
#include "object3d.h"
#include "pick_handler.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace scene3d {

class PickableHandle : public PickHandler {
public:
    std::function<void(const PointerEvent &)> down;
    std::function<void(const PointerEvent &)> move;
    std::function<void(const PointerEvent &)> up;

    // Takes an id from `registry` (none without one) and registers itself under it.
    explicit PickableHandle(PickRegistry *registry);
    ~PickableHandle() override;
    PickableHandle(const PickableHandle &) = delete;
    PickableHandle &operator=(const PickableHandle &) = delete;

    // An object drawn for this handle: it answers to the handle's id.
    void add_object(Object3D *object);
    int color_id() const { return id_; }
    bool grabbed() const { return grabbed_; }
    bool hovered() const { return hovered_; }

    void on_touch_down(const PointerEvent &event) override;
    void on_touch_move(const PointerEvent &event) override;
    void on_touch_up(const PointerEvent &event) override;
    void on_hover(bool on, const Ray &ray) override;

private:
    void show_state();

    PickRegistry *registry_;
    int id_ = -1;
    bool grabbed_ = false;
    bool hovered_ = false;
    std::vector<QPointer<Object3D>> objects_;
};

} // namespace scene3d
