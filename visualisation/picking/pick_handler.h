#pragma once
// What a pickable object of the 3D view gets from the picker. An object takes an id from the
// shared ObjectLibrary (get_available_id), marks its node with it (set_pick_id, or
// scene3d::Object3D::set_color_id, which is the same mark) and registers a handler for it; a press
// on any model under that node, in any viewport, then goes to that handler until the release, and
// the pointer passing over them turns its hover on and off. The mark on the node is the only
// record of which model answers to which id: gizmos, bars, arm models and every viewport's picker
// all read it here.
//
// Every event carries the pointer's ray in scene coordinates, so a gizmo can follow the pointer
// in whichever viewport it is dragged: map the ray into the gizmo's own node with
// mapPositionFromScene / mapDirectionFromScene.
#include <QPointF>
#include <QPointer>
#include <QVector3D>

#include <functional>
#include <optional>

class QObject;
class QQuickItem;

namespace picking {

// 0 is "no object": the picker never hands it out.
inline constexpr int NO_PICK_ID = 0;
// Ids are colours (24 bits) where the id buffer is drawn.
inline constexpr int MAX_PICK_ID = 0xFFFFFF;
// The dynamic property of a model (or of one of its parent nodes) that holds its id.
inline constexpr char PICK_ID_PROPERTY[] = "hc_pick_id";

struct PickEvent {
    int id = NO_PICK_ID;
    // The pointer in the viewport's own coordinates.
    QPointF position;
    // The pointer's ray in scene coordinates; direction is of unit length.
    QVector3D ray_origin;
    QVector3D ray_direction;
    // Where the ray met the picked model (scene coordinates): touch-down and hover-on only.
    std::optional<QVector3D> hit_position;
    // The model the ray met, when it met one.
    QObject *hit_object = nullptr;
    // The View3D the pointer is over.
    QQuickItem *renderer = nullptr;
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    // Touch-up of a grab the toolkit took away (focus lost, touch cancelled), not a release.
    bool cancelled = false;
};

// A registered object's answers; each defaults to nothing.
class PickHandler {
public:
    virtual ~PickHandler() = default;
    virtual void on_touch_down(const PickEvent &event) { (void)event; }
    // While the press that started on this object goes on.
    virtual void on_touch_move(const PickEvent &event) { (void)event; }
    // Always follows a touch-down, also when the grab was cancelled.
    virtual void on_touch_up(const PickEvent &event) { (void)event; }
    virtual void on_hover_on(const PickEvent &event) { (void)event; }
    virtual void on_hover_off() {}
};

// A handler made of callbacks, for objects that only need one or two of them.
class CallbackPickHandler : public PickHandler {
public:
    std::function<void(const PickEvent &)> touch_down, touch_move, touch_up, hover_on;
    std::function<void()> hover_off;

    void on_touch_down(const PickEvent &e) override { if (touch_down) touch_down(e); }
    void on_touch_move(const PickEvent &e) override { if (touch_move) touch_move(e); }
    void on_touch_up(const PickEvent &e) override { if (touch_up) touch_up(e); }
    void on_hover_on(const PickEvent &e) override { if (hover_on) hover_on(e); }
    void on_hover_off() override { if (hover_off) hover_off(); }
};

// Marks a Quick 3D node (or a model) with `id`: it and every model below it without an id of its
// own answer to it. NO_PICK_ID (or any id below 1) takes the mark away. Models are pickable exactly
// where some node at or above them is marked, so unmarked things (the grid, obstacles) never hide
// pickable ones behind them.
void set_pick_id(QObject *node, int id);
// The id `node` itself is marked with; NO_PICK_ID without one.
int own_pick_id(const QObject *node);
// The id of a hit model: its own, else the nearest parent node's; NO_PICK_ID without one.
int pick_id_of(const QObject *model);
// Sets the pickability of every model at or under `node` from the marks at and above it; called
// whenever a subtree is hung somewhere else in the scene, or a model is made under a marked node.
void refresh_pickable(QObject *node);

} // namespace picking
