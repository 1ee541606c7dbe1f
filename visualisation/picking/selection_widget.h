#pragma once
// The picker of one viewport: an item laid over its View3D that takes the pointer first. A press
// that picks a model whose id (pick_handler.h) is registered in the shared ObjectLibrary goes to
// that id's handler as touch-down, then touch-move, then touch-up (also when the toolkit cancels
// the grab); a press on nothing registered turns or moves the orbit camera instead, and the wheel
// zooms it. A grab also ends cancelled when the button is let go outside the viewport or Escape
// is pressed during it: the handler hears a touch-up marked cancelled. While nothing is pressed, the pointer passing over a registered model turns its hover
// on, and leaving it (or the viewport) turns it off.
#include "visualisation/picking/object_library.h"
#include "visualisation/picking/pick_handler.h"

#include <QPointer>
#include <QQuickItem>

#include "visualisation/picking/orbit_control.h"

class SelectionWidget : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *renderer READ renderer WRITE set_renderer NOTIFY renderer_changed)
    Q_PROPERTY(int hovered_id READ hovered_id NOTIFY hovered_id_changed)
    Q_PROPERTY(int grabbed_id READ grabbed_id NOTIFY grabbed_id_changed)
public:
    explicit SelectionWidget(QQuickItem *parent = nullptr);
    ~SelectionWidget() override;

    // The View3D it picks in (a QQuick3DViewport), the shared registry and the viewport's orbit
    // control; none is owned.
    QQuickItem *renderer() const { return renderer_; }
    void set_renderer(QQuickItem *renderer);
    void set_library(ObjectLibrary *library);
    ObjectLibrary *library() const { return library_; }
    void set_orbit(OrbitControl *orbit) { orbit_ = orbit; }
    OrbitControl *orbit() const { return orbit_; }

    // The registry, as every pickable object reaches it through the main view's picker.
    int get_available_id();
    void register_handler(int id, picking::PickHandler *handler);
    void unregister(int id);

    // What lies under `position` (this item's coordinates): the ray, and the model and id hit.
    picking::PickEvent pick(QPointF position) const;

    int hovered_id() const { return hovered_id_; }
    int grabbed_id() const { return grabbed_id_; }

    // Ends the grab going on, as cancelled (Escape does this).
    void cancel_grab();

signals:
    void renderer_changed();
    void hovered_id_changed();
    void grabbed_id_changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
#if QT_CONFIG(wheelevent)
    void wheelEvent(QWheelEvent *event) override;
#endif
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void set_hover(const picking::PickEvent &event);
    void clear_hover();
    void end_grab(const picking::PickEvent &event);
    void forget(int id);
    void set_grabbed(int id);

    QPointer<QQuickItem> renderer_;
    QPointer<ObjectLibrary> library_;
    QPointer<OrbitControl> orbit_;
    int hovered_id_ = picking::NO_PICK_ID;
    int grabbed_id_ = picking::NO_PICK_ID;
    Qt::MouseButton grab_button_ = Qt::NoButton;
    Qt::MouseButton orbit_button_ = Qt::NoButton;
    QPointF last_position_;
    QPointF grab_position_;
    QMetaObject::Connection unregistered_;
};
