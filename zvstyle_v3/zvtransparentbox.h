// The base of almost every panel: a touch that lands on the box never reaches what lies behind
// it. Children are offered the touch first (top-most first); what none of them takes, the box
// swallows. A disabled box swallows too, although the scene then skips it and its children.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

class ZVTransparentBox : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QPoint grid READ grid WRITE set_grid NOTIFY grid_changed)
    // Where add_widget puts what it is given (the layout of the box's layout file); the box itself when unset.
    Q_PROPERTY(QQuickItem *content_item READ content_item WRITE set_content_item NOTIFY content_item_changed)

public:
    explicit ZVTransparentBox(QQuickItem *parent = nullptr);
    ~ZVTransparentBox() override;

    QPoint grid() const { return m_grid; }
    void set_grid(QPoint grid);
    QQuickItem *content_item() const;
    void set_content_item(QQuickItem *item);

    Q_INVOKABLE virtual void add_widget(QQuickItem *widget, int index = 0);
    Q_INVOKABLE virtual void remove_widget(QQuickItem *widget);

signals:
    void grid_changed();
    void content_item_changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void touchEvent(QTouchEvent *event) override;
#if QT_CONFIG(wheelevent)
    void wheelEvent(QWheelEvent *event) override;
#endif
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update_guard();
    bool lies_on_top_at(QPointF scene_pos) const;
    bool swallow_while_disabled(QEvent *event);

    QPoint m_grid;
    QPointer<QQuickItem> m_content_item;
    QPointer<QQuickWindow> m_guarded_window;  // window whose input we screen while disabled
    bool m_swallowing = false;                // a press we swallowed is still going on
};
