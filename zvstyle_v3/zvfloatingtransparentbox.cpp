/*
 * Moves the panel with the left mouse button and hides it by placing it off screen. While it is
 * shown, the x and y change signals copy its position into m_visible_position, which set_hidden
 * uses to bring it back. The three mouse handlers share the drag state recorded at the press.
 */
#include "zvstyle_v3/zvfloatingtransparentbox.h"

#include "zvstyle_v3/widgettree.h"

#include <QMouseEvent>

ZVFloatingTransparentBox::ZVFloatingTransparentBox(QQuickItem *parent) : ZVTransparentBox(parent)
{
    connect(this, &QQuickItem::xChanged, this, &ZVFloatingTransparentBox::follow_position);
    connect(this, &QQuickItem::yChanged, this, &ZVFloatingTransparentBox::follow_position);
}

void ZVFloatingTransparentBox::follow_position()
{
    if (!m_hidden)
        set_visible_position(position());
}

void ZVFloatingTransparentBox::set_hidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    // The flag must change before the move: when hiding, follow_position then ignores the jump to
    // (-1000, -1000) and the place to return to survives.
    m_hidden = hidden;
    setPosition(hidden ? HIDDEN_POSITION : m_visible_position);
    emit hidden_changed();
}

void ZVFloatingTransparentBox::set_visible_position(QPointF position)
{
    if (m_visible_position == position)
        return;
    m_visible_position = position;
    emit visible_position_changed();
}

void ZVFloatingTransparentBox::close_panel()
{
    zvstyle_v3::remove_widget(this);
}

void ZVFloatingTransparentBox::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    m_dragging = event->button() == Qt::LeftButton;
    m_drag_start_scene = event->scenePosition();
    m_drag_start_pos = position();
}

void ZVFloatingTransparentBox::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_dragging || m_hidden)
        return;
    // Mapping both points into the parent's coordinates keeps the panel under the pointer when the
    // parent is scaled or rotated.
    const QPointF delta = parentItem() ? parentItem()->mapFromScene(event->scenePosition()) - parentItem()->mapFromScene(m_drag_start_scene)
                                       : event->scenePosition() - m_drag_start_scene;
    setPosition(m_drag_start_pos + delta);
}

void ZVFloatingTransparentBox::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_dragging = false;
}
