/*
 * Turns pointer events over a viewport into calls on registered handlers or on the orbit control.
 * A press sets either grabbed_id_ or orbit_button_, never both, and the moves and the release that
 * follow obey that choice. Handlers are looked up by id for each call instead of being kept,
 * because one can be unregistered between two events; forget() then drops the id here. Grab and
 * hover ids are changed before a touch-up or hover call goes out, so a handler that calls back in
 * meets the new state.
 */
#include "visualisation/picking/selection_widget.h"

#include "visualisation/picking/orbit_control.h"

#include <QtQuick3D/private/qquick3dpickresult_p.h>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QWheelEvent>

using picking::NO_PICK_ID;
using picking::PickEvent;

SelectionWidget::SelectionWidget(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    set_library(ObjectLibrary::instance());
}

SelectionWidget::~SelectionWidget() = default;

void SelectionWidget::set_renderer(QQuickItem *renderer)
{
    if (renderer_ == renderer)
        return;
    renderer_ = renderer;
    emit renderer_changed();
}

void SelectionWidget::set_library(ObjectLibrary *library)
{
    if (library_ == library)
        return;
    disconnect(unregistered_);
    // Ids held here belong to the old library, so both are dropped before the switch. Their
    // handlers hear neither a touch-up nor a hover-off.
    forget(grabbed_id_);
    forget(hovered_id_);
    library_ = library;
    if (library_)
        unregistered_ = connect(library_, &ObjectLibrary::unregistered, this, &SelectionWidget::forget);
}

int SelectionWidget::get_available_id()
{
    if (!library_)
        throw std::logic_error("get_available_id(): the picker has no object library");
    return library_->get_available_id();
}

void SelectionWidget::register_handler(int id, picking::PickHandler *handler)
{
    if (!library_)
        throw std::logic_error("register(): the picker has no object library");
    library_->register_handler(id, handler);
}

void SelectionWidget::unregister(int id)
{
    // Unlike the two calls above, this one does not throw without a library: the QPointer reads
    // null once the library is destroyed, and objects torn down later can still call it.
    if (library_)
        library_->unregister(id);
}

PickEvent SelectionWidget::pick(QPointF position) const
{
    PickEvent event;
    event.position = position;
    auto *view = qobject_cast<QQuick3DViewport *>(renderer_.data());
    // Without a View3D the event carries only the position, and its id stays NO_PICK_ID.
    if (!view)
        return event;
    // This item and the view may differ in origin or scale, so the point is mapped before the view
    // uses it.
    const QPointF at = mapToItem(view, position);
    event.renderer = view;
    // mapTo3DScene reads z as the distance beyond the near plane.
    const QVector3D near_point = view->mapTo3DScene(QVector3D(float(at.x()), float(at.y()), 0.0f));
    const QVector3D far_point = view->mapTo3DScene(QVector3D(float(at.x()), float(at.y()), 1.0f));
    event.ray_origin = near_point;
    event.ray_direction = (far_point - near_point).normalized();
    const QQuick3DPickResult hit = view->pick(float(at.x()), float(at.y()));
    if (hit.objectHit()) {
        event.hit_object = hit.objectHit();
        event.hit_position = hit.scenePosition();
        // The id found may have no handler registered; callers check that themselves.
        event.id = picking::pick_id_of(hit.objectHit());
    }
    return event;
}

void SelectionWidget::set_grabbed(int id)
{
    // Returning early on an unchanged id keeps the event filter and the signal tied to real
    // changes.
    if (grabbed_id_ == id)
        return;
    grabbed_id_ = id;
    // Escape reaches the window's focus item, not this one: the application's keys are watched.
    if (id != NO_PICK_ID)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    emit grabbed_id_changed();
}

bool SelectionWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && grabbed_id_ != NO_PICK_ID &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        cancel_grab();
        // The filter sees key presses meant for any object, so only an Escape during a grab is
        // swallowed; it ends the drag and does nothing else in the application.
        return true;
    }
    return QQuickItem::eventFilter(watched, event);
}

void SelectionWidget::cancel_grab()
{
    if (grabbed_id_ == NO_PICK_ID)
        return;
    // This may call mouseUngrabEvent() before it returns, which already ends the grab. The id is
    // therefore tested again below, so that the handler gets one touch-up and not two.
    ungrabMouse();
    // The toolkit held no grab for this item to take away: end it here.
    if (grabbed_id_ != NO_PICK_ID)
        mouseUngrabEvent();
}

void SelectionWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // One press at a time: a second button during a grab or a camera drag is ignored.
    if (grabbed_id_ != NO_PICK_ID || orbit_button_ != Qt::NoButton)
        return;
    PickEvent picked = pick(event->position());
    picked.button = event->button();
    picked.modifiers = event->modifiers();
    // A model marked with an unregistered id gives no handler, and the press falls through to the
    // camera.
    picking::PickHandler *handler = library_ && picked.id != NO_PICK_ID ? library_->handler(picked.id) : nullptr;
    if (handler) {
        // The grab is fully recorded before the handler runs, so a cancel_grab() called from
        // on_touch_down finds it and can end it.
        set_grabbed(picked.id);
        grab_button_ = event->button();
        handler->on_touch_down(picked);
        return;
    }
    orbit_button_ = event->button();
    last_position_ = event->position();
}

void SelectionWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (grabbed_id_ != NO_PICK_ID) {
        picking::PickHandler *handler = library_ ? library_->handler(grabbed_id_) : nullptr;
        if (!handler)
            return;
        PickEvent moved = pick(event->position());
        // The grabbed object follows the pointer, whatever lies under it now.
        moved.id = grabbed_id_;
        moved.hit_object = nullptr;
        moved.hit_position.reset();
        moved.button = grab_button_;
        moved.modifiers = event->modifiers();
        handler->on_touch_move(moved);
        return;
    }
    if (orbit_button_ != Qt::NoButton && orbit_) {
        const QPointF delta = event->position() - last_position_;
        // drag() takes the distance since the previous event, so the position must advance on each
        // move: x going 10, 14, 20 passes 4 and then 6.
        last_position_ = event->position();
        orbit_->drag(delta, orbit_button_, height());
    }
}

void SelectionWidget::end_grab(const PickEvent &event)
{
    // The id is copied because set_grabbed() clears it. With the grab already gone, a
    // cancel_grab() made inside on_touch_up returns at once.
    const int id = grabbed_id_;
    set_grabbed(NO_PICK_ID);
    grab_button_ = Qt::NoButton;
    if (picking::PickHandler *handler = library_ ? library_->handler(id) : nullptr)
        handler->on_touch_up(event);
}

void SelectionWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (grabbed_id_ != NO_PICK_ID) {
        // Releasing another button leaves the grab going: with left held, a right click is ignored
        // both on press and here.
        if (event->button() != grab_button_)
            return;
        PickEvent released = pick(event->position());
        released.id = grabbed_id_;
        released.hit_object = nullptr;
        released.hit_position.reset();
        released.button = event->button();
        released.modifiers = event->modifiers();
        // Let go outside the viewport: the drag is given up, not finished.
        released.cancelled = !contains(event->position());
        end_grab(released);
        return;
    }
    if (event->button() == orbit_button_)
        orbit_button_ = Qt::NoButton;
}

void SelectionWidget::mouseUngrabEvent()
{
    orbit_button_ = Qt::NoButton;
    // A release handled earlier has already cleared the id, so an ungrab that follows it sends no
    // second touch-up.
    if (grabbed_id_ == NO_PICK_ID)
        return;
    // Nothing stays grabbed: the handler hears a touch-up, marked as cancelled.
    PickEvent cancelled;
    // No pointer event is at hand here, so position and ray keep their defaults and handlers must
    // not read them on this path.
    cancelled.id = grabbed_id_;
    cancelled.renderer = renderer_;
    cancelled.button = grab_button_;
    cancelled.cancelled = true;
    end_grab(cancelled);
}

void SelectionWidget::touchUngrabEvent()
{
    mouseUngrabEvent();
}

void SelectionWidget::hoverEnterEvent(QHoverEvent *event)
{
    hoverMoveEvent(event);
}

void SelectionWidget::hoverMoveEvent(QHoverEvent *event)
{
    // Hover is frozen during a grab, so dragging across other objects does not light them up.
    if (grabbed_id_ != NO_PICK_ID)
        return;
    PickEvent over = pick(event->position());
    over.modifiers = event->modifiers();
    if (!library_ || !library_->handler(over.id))
        over.id = NO_PICK_ID;
    set_hover(over);
}

void SelectionWidget::hoverLeaveEvent(QHoverEvent *)
{
    clear_hover();
}

#if QT_CONFIG(wheelevent)
void SelectionWidget::wheelEvent(QWheelEvent *event)
{
    event->accept();
    // Fine wheels and touchpads send parts of a step: a delta of 30 zooms by 0.25.
    if (orbit_)
        orbit_->zoom(event->angleDelta().y() / 120.0);
}
#endif

void SelectionWidget::set_hover(const PickEvent &event)
{
    if (event.id == hovered_id_)
        return;
    // The old object is turned off before the new one is turned on. Going from id 5 to id 7 gives
    // hover-off for 5, then hover-on for 7, with hovered_id passing through NO_PICK_ID.
    clear_hover();
    if (event.id == NO_PICK_ID)
        return;
    hovered_id_ = event.id;
    emit hovered_id_changed();
    if (picking::PickHandler *handler = library_ ? library_->handler(event.id) : nullptr)
        handler->on_hover_on(event);
}

void SelectionWidget::clear_hover()
{
    const int id = hovered_id_;
    if (id == NO_PICK_ID)
        return;
    hovered_id_ = NO_PICK_ID;
    emit hovered_id_changed();
    if (picking::PickHandler *handler = library_ ? library_->handler(id) : nullptr)
        handler->on_hover_off();
}

// Drops an id without calling its handler, unlike end_grab() and clear_hover(). If the button is
// still down, later moves do nothing until a new press, since orbit_button_ is not set either.
void SelectionWidget::forget(int id)
{
    if (id == NO_PICK_ID)
        return;
    if (grabbed_id_ == id) {
        set_grabbed(NO_PICK_ID);
        grab_button_ = Qt::NoButton;
    }
    if (hovered_id_ == id) {
        hovered_id_ = NO_PICK_ID;
        emit hovered_id_changed();
    }
}
