// A panel the operator can drag around by any part that no child takes, and that can be hidden
// off screen and brought back where it was.
#pragma once

#include "zvstyle_v3/zvtransparentbox.h"

#include <QPointF>

class ZVFloatingTransparentBox : public ZVTransparentBox
{
    Q_OBJECT
    Q_PROPERTY(bool hidden READ hidden WRITE set_hidden NOTIFY hidden_changed)
    Q_PROPERTY(QPointF visible_position READ visible_position WRITE set_visible_position NOTIFY visible_position_changed)

public:
    static constexpr QPointF HIDDEN_POSITION{-1000, -1000};

    explicit ZVFloatingTransparentBox(QQuickItem *parent = nullptr);

    bool hidden() const { return m_hidden; }
    void set_hidden(bool hidden);
    QPointF visible_position() const { return m_visible_position; }
    void set_visible_position(QPointF position);

    // Takes the panel off its parent (the one who made it decides whether it lives on).
    Q_INVOKABLE void close_panel();

signals:
    void hidden_changed();
    void visible_position_changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void follow_position();

    bool m_hidden = false;
    QPointF m_visible_position;
    QPointF m_drag_start_scene;
    QPointF m_drag_start_pos;
    bool m_dragging = false;
};
