/*
 * Keeps input that lands on a box from reaching what is behind it, by two routes. While enabled,
 * the box accepts in its own handlers whatever its children left. While disabled, it gets no such
 * events, so update_guard makes it an event filter on its window and swallow_while_disabled judges
 * each event there, asking first_taker who would be hit. m_swallowing carries the verdict on a
 * press over to the moves and releases that follow.
 */
#include "zvstyle_v3/zvtransparentbox.h"

#include "zvstyle_v3/widgettree.h"

#include <QQuickWindow>
#include <private/qquickitem_p.h>

namespace {

// The item that a touch at scene_pos reaches first, as the scene delivers it: top-most first,
// skipping invisible items, and skipping disabled ones with everything in them unless it is a
// (disabled) transparent box, which still takes the touch.
QQuickItem *first_taker(QQuickItem *item, QPointF scene_pos, bool in_disabled_scope)
{
    if (!item->isVisible())
        return nullptr;
    const bool inside = item->contains(item->mapFromScene(scene_pos));
    // Children may stick out of an item that doesn't clip, so a miss ends the search here only for
    // clipping items; for others it counts after the children were asked.
    if ((item->flags() & QQuickItem::ItemClipsChildrenToShape) && !inside)
        return nullptr;
    const bool disabled = in_disabled_scope || !item->isEnabled();
    QQuickItemPrivate *d = QQuickItemPrivate::get(item);
    // Paint order respects z and ends with the top-most child, hence the walk from the back.
    const QList<QQuickItem *> children = d->paintOrderChildItems();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (QQuickItem *hit = first_taker(*it, scene_pos, disabled))
            return hit;
    }
    if (!inside)
        return nullptr;
    if (disabled)
        return qobject_cast<ZVTransparentBox *>(item) ? item : nullptr;
    const bool takes = item->acceptedMouseButtons() != Qt::NoButton || item->acceptTouchEvents() || d->hasPointerHandlers();
    return takes ? item : nullptr;
}

}  // namespace

ZVTransparentBox::ZVTransparentBox(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
}

ZVTransparentBox::~ZVTransparentBox()
{
    // A QPointer, so a window that was destroyed first reads as null here.
    if (m_guarded_window)
        m_guarded_window->removeEventFilter(this);
}

void ZVTransparentBox::set_grid(QPoint grid)
{
    if (m_grid == grid)
        return;
    m_grid = grid;
    emit grid_changed();
}

QQuickItem *ZVTransparentBox::content_item() const
{
    // Falls back to the box also when the content item has been destroyed, as the QPointer is then
    // null.
    return m_content_item ? m_content_item.data() : const_cast<ZVTransparentBox *>(this);
}

void ZVTransparentBox::set_content_item(QQuickItem *item)
{
    if (m_content_item == item)
        return;
    m_content_item = item;
    emit content_item_changed();
}

void ZVTransparentBox::add_widget(QQuickItem *widget, int index)
{
    zvstyle_v3::add_widget(content_item(), widget, index);
}

void ZVTransparentBox::remove_widget(QQuickItem *widget)
{
    // Null, or a widget that is not a direct child of the content item, is ignored.
    if (widget && widget->parentItem() == content_item())
        zvstyle_v3::remove_widget(widget);
}

void ZVTransparentBox::mousePressEvent(QMouseEvent *event) { event->accept(); }
void ZVTransparentBox::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void ZVTransparentBox::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void ZVTransparentBox::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void ZVTransparentBox::touchEvent(QTouchEvent *event) { event->accept(); }
#if QT_CONFIG(wheelevent)
void ZVTransparentBox::wheelEvent(QWheelEvent *event) { event->accept(); }
#endif

void ZVTransparentBox::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // These are the two inputs of update_guard: the effective enabled state, which an ancestor can
    // change too, and the window.
    if (change == ItemEnabledHasChanged || change == ItemSceneChange)
        update_guard();
}

void ZVTransparentBox::update_guard()
{
    // Null when enabled or in no window, so one comparison covers enabling, disabling and moving
    // between windows.
    QQuickWindow *wanted = isEnabled() ? nullptr : window();
    if (wanted == m_guarded_window)
        return;
    if (m_guarded_window)
        m_guarded_window->removeEventFilter(this);
    m_guarded_window = wanted;
    // A press belongs to the guard it began under; a flag carried over would swallow moves of an
    // unrelated one.
    m_swallowing = false;
    if (wanted)
        wanted->installEventFilter(this);
}

bool ZVTransparentBox::lies_on_top_at(QPointF scene_pos) const
{
    if (!m_guarded_window || !isVisible())
        return false;
    // Searches from the window's root, so an item above the box that takes input is found first
    // and keeps its event.
    return first_taker(m_guarded_window->contentItem(), scene_pos, false) == this;
}

bool ZVTransparentBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_guarded_window && swallow_while_disabled(event)) {
        event->accept();
        return true;
    }
    return QQuickItem::eventFilter(watched, event);
}

bool ZVTransparentBox::swallow_while_disabled(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Only ever sets the flag: with one button held on the box, a second press outside it is
        // swallowed as well.
        if (lies_on_top_at(static_cast<QMouseEvent *>(event)->scenePosition()))
            m_swallowing = true;
        return m_swallowing;
    case QEvent::MouseMove:
        return m_swallowing;
    case QEvent::MouseButtonRelease: {
        const bool swallowed = m_swallowing;
        // buttons() no longer contains the released button. With two held, the first release keeps
        // the flag and the second clears it, yet both are swallowed through the saved value.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_swallowing = false;
        return swallowed;
    }
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        // The first point decides for the whole touch sequence. Assigning also clears a flag left
        // from before.
        m_swallowing = !touch->points().isEmpty() && lies_on_top_at(touch->points().first().scenePosition());
        return m_swallowing;
    }
    case QEvent::TouchUpdate:
        return m_swallowing;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const bool swallowed = m_swallowing;
        m_swallowing = false;
        return swallowed;
    }
#if QT_CONFIG(wheelevent)
    case QEvent::Wheel:
        // A wheel event has no press to follow, so each is judged by its own position.
        return lies_on_top_at(static_cast<QWheelEvent *>(event)->scenePosition());
#endif
    default:
        return false;
    }
}
