#pragma once
// One draggable part of a gizmo or bar: the objects drawn for it answer to one pick id taken from
// the view's object library (and given back when the handle goes); the picker's touch-down, moves
// and touch-up reach the callbacks, hover shows the part lighter. A cancelled grab ends like a
// release.
#include "object3d.h"

#include "visualisation/picking/object_library.h"
#include "visualisation/picking/pick_handler.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace scene3d {

class PickableHandle : public picking::PickHandler {
public:
    using Callback = std::function<void(const picking::PickEvent &)>;
    Callback down;
    Callback move;
    Callback up;

    // Takes an id from `library` and registers itself under it; without a library the handle has
    // no id and is driven only by direct calls.
    explicit PickableHandle(ObjectLibrary *library);
    ~PickableHandle() override;
    PickableHandle(const PickableHandle &) = delete;
    PickableHandle &operator=(const PickableHandle &) = delete;

    // An object drawn for this handle: it answers to the handle's id.
    void add_object(Object3D *object);
    int color_id() const { return id_; }
    bool grabbed() const { return grabbed_; }
    bool hovered() const { return hovered_; }

    void on_touch_down(const picking::PickEvent &event) override;
    void on_touch_move(const picking::PickEvent &event) override;
    void on_touch_up(const picking::PickEvent &event) override;
    void on_hover_on(const picking::PickEvent &event) override;
    void on_hover_off() override;

private:
    void show_state();

    // A library that goes first (the view torn down before a gizmo) is not called again.
    QPointer<ObjectLibrary> library_;
    int id_ = picking::NO_PICK_ID;
    bool grabbed_ = false;
    bool hovered_ = false;
    std::vector<QPointer<Object3D>> objects_;
};

} // namespace scene3d
